#!/usr/bin/env python3
"""Tests of the local panel, run against the real program on a loopback port."""

import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "painel_dev.py")
PROJECT = "demo-test"
API_KEY = "chave de teste/1"  # needs percent-encoding: catches a client that forgets it
ROOT = f"/v1/projects/{PROJECT}/databases/(default)/documents"
NAME_ROOT = f"projects/{PROJECT}/databases/(default)/documents"
SIGN_IN = "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken"
REFRESH = "/securetoken.googleapis.com/v1/token"
CUSTOM_AUDIENCE = (
    "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"
)
WAIT_LIMIT = 10.0


def start_panel(*extra):
    """Starts the program on a free port; returns (process, port)."""
    folder = tempfile.mkdtemp(prefix="painel-dev-teste-")
    port_file = os.path.join(folder, "porta")
    process = subprocess.Popen(
        [sys.executable, PROGRAM, "--port", "0", "--port-file", port_file,
         "--project", PROJECT, "--api-key", API_KEY, *extra],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    deadline = time.monotonic() + WAIT_LIMIT
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            out, err = process.communicate(timeout=WAIT_LIMIT)
            raise RuntimeError(f"painel-dev não subiu: {out!r} {err!r}")
        time.sleep(0.02)
    with open(port_file, encoding="ascii") as f:
        port = int(f.read().strip())
    os.unlink(port_file)
    os.rmdir(folder)
    return process, port


def stop_panel(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.communicate(timeout=WAIT_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate(timeout=WAIT_LIMIT)
        raise


class Response:
    def __init__(self, status, headers, raw):
        self.status = status
        self.headers = headers
        self.raw = raw
        try:
            self.json = json.loads(raw.decode("utf-8")) if raw else None
        except ValueError:
            self.json = None


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def jwt_parts(token):
    head, payload, signature = token.split(".")
    return json.loads(unb64(head)), json.loads(unb64(payload)), signature


def unsigned_jwt(payload):
    enc = lambda d: base64.urlsafe_b64encode(json.dumps(d).encode()).rstrip(b"=").decode()
    return enc({"alg": "none", "typ": "JWT"}) + "." + enc(payload) + "."


def sv(text):
    return {"stringValue": text}


def iv(number):
    return {"integerValue": str(number)}


def slot_map(slot, **overrides):
    fields = {
        "slot": iv(slot),
        "porta": sv(f"COM{slot + 6}"),
        "presente": {"booleanValue": True},
        "operadora": sv("Claro"),
        "numero": sv("+5511987654321"),
        "numeroFormatado": sv("11-98765-4321"),
        "imsi": sv("724051234567890"),
        "csq": iv(20),
        "barras": iv(4),
        "status": sv("Online"),
        "simPronto": {"booleanValue": True},
        "erro": {"nullValue": None},
    }
    fields.update(overrides)
    return {"mapValue": {"fields": fields}}


def status_document(fila=0, slots=2):
    return {
        "fields": {
            "portas": {"arrayValue": {"values": [slot_map(i + 1) for i in range(slots)]}},
            "vistoEm": {"timestampValue": "2025-03-04T05:06:07.089Z"},
            "agente": {"mapValue": {"fields": {"versao": sv("1.0.0"), "fila": iv(fila)}}},
        }
    }


def sms_document(texto="Seu código é 4821", codigo="4821"):
    return {
        "fields": {
            "slot": iv(2),
            "porta": sv("COM8"),
            "imsi": sv("724051234567890"),
            "numero": sv("+5511987654321"),
            "de": sv("+5511900001111"),
            "data": sv("25/03/04,05:06:07-12"),
            "texto": sv(texto),
            "codigo": sv(codigo) if codigo else {"nullValue": None},
            "recebidoEm": {"timestampValue": "2025-01-31T23:30:00.000Z"},
            "expiraEm": {"timestampValue": "2025-02-01T23:30:00.000Z"},
        }
    }


STATUS_QUERY = [
    ("updateMask.fieldPaths", "portas"),
    ("updateMask.fieldPaths", "vistoEm"),
    ("updateMask.fieldPaths", "agente"),
    ("currentDocument.exists", "true"),
]


class PanelCase(unittest.TestCase):
    """One panel process per class; every test starts from a reset panel."""

    extra_args = ()

    @classmethod
    def setUpClass(cls):
        cls.process, cls.port = start_panel(*cls.extra_args)

    @classmethod
    def tearDownClass(cls):
        stop_panel(cls.process)

    def setUp(self):
        self.assertEqual(self.control("POST", "reiniciar").status, 200)

    # ------------------------------------------------------------ HTTP helpers

    def request(self, method, path, body=None, query=None, headers=None, timeout=WAIT_LIMIT):
        if query:
            path = path + "?" + urllib.parse.urlencode(query)
        all_headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode("utf-8")
            all_headers.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            data = body.encode("utf-8")
        else:
            data = body
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=data, headers=all_headers)
            reply = conn.getresponse()
            return Response(reply.status, dict(reply.getheaders()), reply.read())
        finally:
            conn.close()

    def control(self, method, route, body=None, query=None):
        return self.request(method, "/_control/" + route, body, query)

    def firestore(self, method, rel, token, body=None, query=None):
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        path = ROOT + ("/" + rel if rel and not rel.startswith(":") else rel)
        return self.request(method, path, body, query, headers)

    def assert_google_error(self, reply, code, status):
        self.assertEqual(reply.status, code, reply.raw)
        self.assertEqual(reply.json["error"]["code"], code)
        self.assertEqual(reply.json["error"]["status"], status)
        self.assertIsInstance(reply.json["error"]["message"], str)

    def log(self, **filters):
        entries = self.control("GET", "requisicoes", query=filters or None).json["requisicoes"]
        return entries

    # ------------------------------------------------------------ flows

    def new_code(self, **body):
        reply = self.control("POST", "codigos", body)
        self.assertEqual(reply.status, 200, reply.raw)
        return reply.json

    def pair(self, code_text):
        return self.request("POST", "/api/pair", {"codigo": code_text})

    def sign_in(self, custom_token, key=API_KEY):
        return self.request(
            "POST", SIGN_IN, {"token": custom_token, "returnSecureToken": True}, {"key": key}
        )

    def refresh(self, refresh_token, key=API_KEY):
        form = urllib.parse.urlencode(
            [("grant_type", "refresh_token"), ("refresh_token", refresh_token)]
        )
        return self.request(
            "POST", REFRESH, form, {"key": key},
            {"Content-Type": "application/x-www-form-urlencoded"},
        )

    def linked(self, **code_args):
        """A freshly linked chipeira: (chipeiraId, id token, refresh token)."""
        code = self.new_code(**code_args)
        paired = self.pair(code["codigo"])
        self.assertEqual(paired.status, 200, paired.raw)
        signed = self.sign_in(paired.json["customToken"])
        self.assertEqual(signed.status, 200, signed.raw)
        return paired.json["chipeiraId"], signed.json["idToken"], signed.json["refreshToken"]


class MainPathTest(PanelCase):
    def test_pairing_sign_in_patch_sms_list_delete(self):
        code = self.new_code(nome="Balcão")
        self.assertRegex(code["codigo"], r"^[A-Z2-9]{12}$")
        self.assertEqual(code["formatado"].replace("-", ""), code["codigo"])
        # What a person types: lower case with dashes.
        paired = self.pair(code["formatado"].lower())
        self.assertEqual(paired.status, 200, paired.raw)
        self.assertEqual(
            sorted(paired.json), ["apiKey", "chipeiraId", "customToken", "projectId"]
        )
        self.assertEqual(paired.json["projectId"], PROJECT)
        self.assertEqual(paired.json["apiKey"], API_KEY)
        cid = paired.json["chipeiraId"]
        head, payload, signature = jwt_parts(paired.json["customToken"])
        self.assertEqual(head, {"alg": "none", "typ": "JWT"})
        self.assertEqual(signature, "")
        self.assertEqual(payload["aud"], CUSTOM_AUDIENCE)
        self.assertEqual(payload["exp"] - payload["iat"], 3600)
        self.assertIsInstance(payload["uid"], str)

        signed = self.sign_in(paired.json["customToken"])
        self.assertEqual(signed.status, 200, signed.raw)
        self.assertEqual(signed.json["expiresIn"], "3600")
        refreshed = self.refresh(signed.json["refreshToken"])
        self.assertEqual(refreshed.status, 200, refreshed.raw)
        self.assertEqual(refreshed.json["expires_in"], "3600")
        self.assertNotEqual(refreshed.json["refresh_token"], signed.json["refreshToken"])
        # The old refresh token stays good: an agent that could not save the new one still works.
        self.assertEqual(self.refresh(signed.json["refreshToken"]).status, 200)
        token = refreshed.json["id_token"]

        patched = self.firestore(
            "PATCH", f"chipeiras/{cid}", token, status_document(fila=3), STATUS_QUERY
        )
        self.assertEqual(patched.status, 200, patched.raw)
        self.assertEqual(patched.json["name"], f"{NAME_ROOT}/chipeiras/{cid}")
        stored = self.control("GET", f"chipeiras/{cid}").json["documento"]["dados"]
        self.assertEqual(stored["nome"], "Balcão")  # panel's own field left alone by the mask
        self.assertEqual(stored["agente"], {"versao": "1.0.0", "fila": 3})
        self.assertEqual(stored["portas"][1]["porta"], "COM8")

        sms_id = "0123456789abcdef0123456789abcdef"
        created = self.firestore(
            "POST", f"chipeiras/{cid}/sms", token, sms_document(), {"documentId": sms_id}
        )
        self.assertEqual(created.status, 200, created.raw)
        again = self.firestore(
            "POST", f"chipeiras/{cid}/sms", token, sms_document(), {"documentId": sms_id}
        )
        self.assert_google_error(again, 409, "ALREADY_EXISTS")
        sms = self.control("GET", f"chipeiras/{cid}/sms").json["sms"]
        self.assertEqual([s["id"] for s in sms], [sms_id])
        self.assertEqual(sms[0]["dados"]["texto"], "Seu código é 4821")
        # Stored as the service returns it; what the client sent is kept beside it.
        self.assertEqual(sms[0]["dados"]["expiraEm"], "2025-02-01T23:30:00Z")
        self.assertEqual(
            sms[0]["camposEnviados"]["expiraEm"], {"timestampValue": "2025-02-01T23:30:00.000Z"}
        )

        listed = self.firestore(
            "GET", f"chipeiras/{cid}/sms", token, None,
            [("pageSize", "300"), ("mask.fieldPaths", "slot")],
        )
        self.assertEqual(listed.status, 200, listed.raw)
        self.assertEqual(
            [d["name"] for d in listed.json["documents"]],
            [f"{NAME_ROOT}/chipeiras/{cid}/sms/{sms_id}"],
        )
        self.assertEqual(list(listed.json["documents"][0]["fields"]), ["slot"])
        names = [d["name"] for d in listed.json["documents"]]
        committed = self.firestore(
            "POST", ":commit", token, {"writes": [{"delete": n} for n in names]}
        )
        self.assertEqual(committed.status, 200, committed.raw)
        self.assertEqual(len(committed.json["writeResults"]), 1)
        empty = self.firestore("GET", f"chipeiras/{cid}/sms", token, None, [("pageSize", "300")])
        self.assertEqual(empty.json, {})
        self.assertEqual(self.firestore("DELETE", f"chipeiras/{cid}", token).status, 200)
        self.assertIsNone(self.control("GET", f"chipeiras/{cid}").json["documento"])

        sequence = [(e["metodo"], e["caminho"], e["status"]) for e in self.log()]
        self.assertEqual(
            sequence,
            [
                ("POST", "/api/pair", 200),
                ("POST", SIGN_IN, 200),
                ("POST", REFRESH, 200),
                ("POST", REFRESH, 200),
                ("PATCH", f"{ROOT}/chipeiras/{cid}", 200),
                ("POST", f"{ROOT}/chipeiras/{cid}/sms", 200),
                ("POST", f"{ROOT}/chipeiras/{cid}/sms", 409),
                ("GET", f"{ROOT}/chipeiras/{cid}/sms", 200),
                ("POST", f"{ROOT}:commit", 200),
                ("GET", f"{ROOT}/chipeiras/{cid}/sms", 200),
                ("DELETE", f"{ROOT}/chipeiras/{cid}", 200),
            ],
        )
        patch_entry = self.log()[4]
        self.assertEqual(patch_entry["pares"], [list(p) for p in STATUS_QUERY])

    def test_percent_encoded_segments_are_one_segment_each(self):
        cid, token, _ = self.linked(chipeiraId="chip 1+é")
        path = f"chipeiras/{urllib.parse.quote(cid, safe='')}"
        reply = self.firestore("PATCH", path, token, status_document(), STATUS_QUERY)
        self.assertEqual(reply.status, 200, reply.raw)
        self.assertEqual(reply.json["name"], f"{NAME_ROOT}/chipeiras/chip 1+é")

    def test_pairing_answers(self):
        used = self.new_code()
        self.assertEqual(self.pair(used["codigo"]).status, 200)
        expired = self.new_code(validadeSegundos=0)
        cases = [
            ("unknown code", {"codigo": "AAAA-BBBB-CCCC"}, None, 400, "codigo_invalido"),
            ("used code", {"codigo": used["codigo"]}, None, 409, "codigo_ja_usado"),
            ("expired code", {"codigo": expired["codigo"]}, None, 410, "codigo_expirado"),
            ("no codigo", {"code": "x"}, None, 400, "requisicao_invalida"),
            ("codigo not text", {"codigo": 12}, None, 400, "requisicao_invalida"),
            ("not JSON", "codigo=ABC", "application/json", 400, "requisicao_invalida"),
            ("form content type", "{\"codigo\":\"A\"}", "application/x-www-form-urlencoded",
             400, "requisicao_invalida"),
        ]
        for name, body, ctype, status, word in cases:
            with self.subTest(name):
                headers = {"Content-Type": ctype} if ctype else None
                reply = self.request("POST", "/api/pair", body, headers=headers)
                self.assertEqual(reply.status, status, reply.raw)
                self.assertEqual(reply.json, {"error": word})
        self.assertEqual(self.request("GET", "/api/pair").status, 405)

    def test_relinking_revokes_the_previous_agents_refresh_tokens(self):
        cid, _, old_refresh = self.linked()
        _, _, new_refresh = self.linked(chipeiraId=cid)
        self.assert_google_error(self.refresh(old_refresh), 400, "INVALID_ARGUMENT")
        self.assertEqual(self.refresh(new_refresh).status, 200)

    def test_sign_in_errors(self):
        code = self.new_code()
        custom = self.pair(code["codigo"]).json["customToken"]
        forged = unsigned_jwt({"aud": CUSTOM_AUDIENCE, "uid": "x", "iat": 1, "exp": 2**40})
        cases = [
            ("wrong key", custom, "other", 400, "API key not valid. Please pass a valid API key."),
            ("token not minted here", forged, API_KEY, 400, "INVALID_CUSTOM_TOKEN"),
            ("empty token", "", API_KEY, 400, "MISSING_CUSTOM_TOKEN"),
        ]
        for name, token, key, status, message in cases:
            with self.subTest(name):
                reply = self.sign_in(token, key)
                self.assertEqual(reply.status, status, reply.raw)
                self.assertEqual(reply.json["error"]["message"], message)
        no_key = self.request("POST", SIGN_IN, {"token": custom, "returnSecureToken": True})
        self.assert_google_error(no_key, 403, "PERMISSION_DENIED")
        unknown_field = self.request(
            "POST", SIGN_IN, {"token": custom, "returnSecure": True}, {"key": API_KEY}
        )
        self.assert_google_error(unknown_field, 400, "INVALID_ARGUMENT")
        insecure = self.request("POST", SIGN_IN, {"token": custom}, {"key": API_KEY})
        self.assertEqual(insecure.status, 200)
        self.assertNotIn("refreshToken", insecure.json)

    def test_refresh_errors(self):
        _, _, refresh = self.linked()
        revoked_other = self.linked()[2]
        self.assertEqual(self.control("POST", "revogar", {"refreshToken": revoked_other}).status, 200)
        form = lambda pairs: urllib.parse.urlencode(pairs)
        cases = [
            ("unknown token", form([("grant_type", "refresh_token"), ("refresh_token", "x")]),
             "INVALID_REFRESH_TOKEN"),
            ("revoked token", form([("grant_type", "refresh_token"),
                                    ("refresh_token", revoked_other)]), "INVALID_REFRESH_TOKEN"),
            ("no grant", form([("refresh_token", refresh)]), "MISSING_GRANT_TYPE"),
            ("other grant", form([("grant_type", "password"), ("refresh_token", refresh)]),
             "INVALID_GRANT_TYPE"),
            ("no token", form([("grant_type", "refresh_token")]), "MISSING_REFRESH_TOKEN"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                reply = self.request(
                    "POST", REFRESH, body, {"key": API_KEY},
                    {"Content-Type": "application/x-www-form-urlencoded"},
                )
                self.assert_google_error(reply, 400, "INVALID_ARGUMENT")
                self.assertEqual(reply.json["error"]["message"], message)
        self.assertEqual(self.refresh(refresh).status, 200)

    def test_token_lifetime_rotation_and_expires_in_are_configurable(self):
        cid, _, refresh = self.linked()
        config = {"duracaoToken": 0, "rotacao": False}
        self.assertEqual(self.control("POST", "config", config).status, 200)
        reply = self.refresh(refresh)
        self.assertEqual(reply.json["expires_in"], "0")
        self.assertEqual(reply.json["refresh_token"], refresh)
        expired = self.firestore("GET", f"chipeiras/{cid}", reply.json["id_token"])
        self.assert_google_error(expired, 401, "UNAUTHENTICATED")
        for raw in (3600, "+120", "abc", None):
            with self.subTest(expires_in=raw):
                self.control("POST", "config", {"expiresIn": raw})
                self.assertEqual(self.refresh(refresh).json["expires_in"], raw)
        self.control("POST", "config", {"expiresInPadrao": True, "duracaoToken": 60})
        self.assertEqual(self.refresh(refresh).json["expires_in"], "60")

    def test_unauthenticated_requests(self):
        cid, token, _ = self.linked()
        revoked_id = self.linked()
        self.control("POST", f"chipeiras/{revoked_id[0]}/revogar", {"idTokens": True})
        cases = [
            ("no header", None, {}),
            ("not bearer", None, {"Authorization": f"Basic {token}"}),
            ("unknown token", None, {"Authorization": "Bearer abc.def.ghi"}),
            ("revoked ID token", None, {"Authorization": f"Bearer {revoked_id[1]}"}),
        ]
        for name, _, headers in cases:
            with self.subTest(name):
                reply = self.request("GET", f"{ROOT}/chipeiras/{cid}", headers=headers)
                self.assert_google_error(reply, 401, "UNAUTHENTICATED")

    def test_permission_denied(self):
        cid_a, token_a, _ = self.linked()
        cid_b, token_b, _ = self.linked()
        self.control("POST", f"chipeiras/{cid_b}/negar", {"negar": True})
        missing_field = sms_document()
        del missing_field["fields"]["expiraEm"]
        bad_status = status_document()
        bad_status["fields"]["portas"]["arrayValue"]["values"][0] = slot_map(1, status=sv("online"))
        cases = [
            ("other chipeira", "PATCH", f"chipeiras/{cid_b}", token_a, status_document(),
             STATUS_QUERY),
            ("denied in the panel", "PATCH", f"chipeiras/{cid_b}", token_b, status_document(),
             STATUS_QUERY),
            ("outside chipeiras", "GET", "outros/x", token_a, None, None),
            ("mask with a panel field", "PATCH", f"chipeiras/{cid_a}", token_a,
             {"fields": {"nome": sv("x")}}, [("updateMask.fieldPaths", "nome")]),
            ("no mask", "PATCH", f"chipeiras/{cid_a}", token_a, status_document(), None),
            ("bad slot status", "PATCH", f"chipeiras/{cid_a}", token_a, bad_status, STATUS_QUERY),
            ("SMS without expiraEm", "POST", f"chipeiras/{cid_a}/sms", token_a, missing_field,
             [("documentId", "a1")]),
        ]
        for name, method, rel, token, body, query in cases:
            with self.subTest(name):
                reply = self.firestore(method, rel, token, body, query)
                self.assert_google_error(reply, 403, "PERMISSION_DENIED")
                self.assertTrue(self.log()[-1]["nota"])  # the reason, for whoever debugs
        self.assertEqual(self.control("GET", f"chipeiras/{cid_a}/sms").json["sms"], [])
        # With the rules off the schema is not checked, but ownership still is.
        self.control("POST", "config", {"regras": False})
        self.assertEqual(
            self.firestore("POST", f"chipeiras/{cid_a}/sms", token_a, missing_field,
                           [("documentId", "a1")]).status, 200)

    def test_chipeira_deleted_in_the_panel(self):
        cid, token, _ = self.linked()
        self.firestore("POST", f"chipeiras/{cid}/sms", token, sms_document(), [("documentId", "s1")])
        self.assertTrue(self.control("DELETE", f"chipeiras/{cid}").json["existia"])
        patched = self.firestore("PATCH", f"chipeiras/{cid}", token, status_document(), STATUS_QUERY)
        self.assert_google_error(patched, 404, "NOT_FOUND")
        self.assertIn("No document to update", patched.json["error"]["message"])
        created = self.firestore(
            "POST", f"chipeiras/{cid}/sms", token, sms_document(), [("documentId", "s2")]
        )
        self.assert_google_error(created, 403, "PERMISSION_DENIED")
        got = self.firestore("GET", f"chipeiras/{cid}", token)
        self.assert_google_error(got, 404, "NOT_FOUND")
        # The SMS subcollection outlives its parent, as in the real service.
        listed = self.firestore("GET", f"chipeiras/{cid}/sms", token, None, [("pageSize", "300")])
        self.assertEqual(len(listed.json["documents"]), 1)
        self.assertEqual(self.firestore("DELETE", f"chipeiras/{cid}", token).status, 200)
        other_project = self.request(
            "GET", f"/v1/projects/outro/databases/(default)/documents/chipeiras/{cid}",
            headers={"Authorization": f"Bearer {token}"},
        )
        self.assert_google_error(other_project, 404, "NOT_FOUND")

    def test_malformed_values_are_rejected(self):
        cid, token, _ = self.linked()
        bad_values = [
            ("string as number", {"stringValue": 1}),
            ("integer with letters", {"integerValue": "12a"}),
            ("integer over int64", {"integerValue": "9223372036854775808"}),
            ("integer as bool", {"integerValue": True}),
            ("no type", {}),
            ("two types", {"stringValue": "a", "nullValue": None}),
            ("unknown type", {"textValue": "a"}),
            ("null not null", {"nullValue": 0}),
            ("bool as text", {"booleanValue": "true"}),
            ("month 13", {"timestampValue": "2025-13-01T00:00:00Z"}),
            ("timestamp without zone", {"timestampValue": "2025-01-01T00:00:00"}),
            ("timestamp with space", {"timestampValue": "2025-01-01 00:00:00Z"}),
            ("array in array", {"arrayValue": {"values": [{"arrayValue": {"values": []}}]}}),
            ("array without values key", {"arrayValue": {"items": []}}),
            ("map without fields key", {"mapValue": {"campos": {}}}),
            ("map with bad inner value", {"mapValue": {"fields": {"a": {"integerValue": "x"}}}}),
            ("value not an object", "texto"),
        ]
        for name, value in bad_values:
            with self.subTest(name):
                body = sms_document()
                body["fields"]["texto"] = value
                reply = self.firestore(
                    "POST", f"chipeiras/{cid}/sms", token, body, [("documentId", "x1")]
                )
                self.assert_google_error(reply, 400, "INVALID_ARGUMENT")
        bad_bodies = [
            ("unknown document key", {"fields": {}, "campos": {}}, "application/json"),
            ("reserved field name", {"fields": {"__x__": sv("a")}}, "application/json"),
            ("empty field name", {"fields": {"": sv("a")}}, "application/json"),
            ("form content type", sms_document(), "application/x-www-form-urlencoded"),
        ]
        for name, body, ctype in bad_bodies:
            with self.subTest(name):
                reply = self.request(
                    "POST", f"{ROOT}/chipeiras/{cid}/sms?documentId=x2", json.dumps(body),
                    headers={"Authorization": f"Bearer {token}", "Content-Type": ctype},
                )
                self.assert_google_error(reply, 400, "INVALID_ARGUMENT")
        bad_queries = [
            ("unknown parameter", STATUS_QUERY + [("updateMask.fieldPath", "x")]),
            ("exists not a bool", [("currentDocument.exists", "yes")]),
            ("two exists", [("currentDocument.exists", "true"), ("currentDocument.exists", "true")]),
            ("bad field path", [("updateMask.fieldPaths", "a..b")]),
        ]
        for name, query in bad_queries:
            with self.subTest(name):
                reply = self.firestore("PATCH", f"chipeiras/{cid}", token, status_document(), query)
                self.assert_google_error(reply, 400, "INVALID_ARGUMENT")
        self.assertEqual(self.control("GET", f"chipeiras/{cid}/sms").json["sms"], [])
        self.assertNotIn("portas", self.control("GET", f"chipeiras/{cid}").json["documento"]["dados"])

    def test_values_are_stored_as_the_service_returns_them(self):
        cid, token, _ = self.linked()
        body = sms_document()
        body["fields"]["slot"] = {"integerValue": 2}  # a JSON number is accepted and normalized
        body["fields"]["recebidoEm"] = {"timestampValue": "2025-01-31T20:30:00.5-03:00"}
        reply = self.firestore("POST", f"chipeiras/{cid}/sms", token, body, [("documentId", "n")])
        self.assertEqual(reply.status, 200, reply.raw)
        self.assertEqual(reply.json["fields"]["slot"], {"integerValue": "2"})
        self.assertEqual(
            reply.json["fields"]["recebidoEm"], {"timestampValue": "2025-01-31T23:30:00.500Z"}
        )

    def test_listing_pages_in_name_order(self):
        cid, token, _ = self.linked()
        ids = ["e", "a", "c", "b", "d"]
        self.control("POST", f"chipeiras/{cid}/sms",
                     {"documentos": [{"id": i, "fields": sms_document()["fields"]} for i in ids]})
        seen, page_token, pages = [], None, 0
        while True:
            query = [("pageSize", "2")] + ([("pageToken", page_token)] if page_token else [])
            reply = self.firestore("GET", f"chipeiras/{cid}/sms", token, None, query)
            self.assertEqual(reply.status, 200, reply.raw)
            seen += [d["name"].rsplit("/", 1)[1] for d in reply.json["documents"]]
            pages += 1
            page_token = reply.json.get("nextPageToken")
            if not page_token:
                break
        self.assertEqual((seen, pages), (sorted(ids), 3))
        bad = self.firestore("GET", f"chipeiras/{cid}/sms", token, None, [("pageToken", "%%%")])
        self.assert_google_error(bad, 400, "INVALID_ARGUMENT")

    def test_commit_checks_every_write_before_applying_any(self):
        cid_a, token_a, _ = self.linked()
        cid_b, _, _ = self.linked()
        for cid in (cid_a, cid_b):
            self.control("POST", f"chipeiras/{cid}/sms", {"quantidade": 2})
        mine = f"{NAME_ROOT}/chipeiras/{cid_a}/sms/teste00000"
        theirs = f"{NAME_ROOT}/chipeiras/{cid_b}/sms/teste00000"
        cases = [
            ("another chipeira's SMS", [{"delete": mine}, {"delete": theirs}], 403,
             "PERMISSION_DENIED"),
            ("another project", [{"delete": mine.replace(PROJECT, "outro")}], 400,
             "INVALID_ARGUMENT"),
            ("collection name", [{"delete": f"{NAME_ROOT}/chipeiras/{cid_a}/sms"}], 400,
             "INVALID_ARGUMENT"),
            ("too many writes", [{"delete": mine}] * 501, 400, "INVALID_ARGUMENT"),
            ("two operations", [{"delete": mine, "update": {}}], 400, "INVALID_ARGUMENT"),
            ("unknown key", [{"delete": mine, "apagar": True}], 400, "INVALID_ARGUMENT"),
            # Precondition (Firestore REST reference): exists is a boolean, updateTime an
            # RFC 3339 timestamp, nothing else.
            ("exists not a boolean", [{"delete": mine, "currentDocument": {"exists": "true"}}],
             400, "INVALID_ARGUMENT"),
            ("updateTime not a timestamp",
             [{"delete": mine, "currentDocument": {"updateTime": "ontem"}}], 400,
             "INVALID_ARGUMENT"),
            ("missing with exists", [{"delete": mine.replace("00000", "99999"),
                                      "currentDocument": {"exists": True}}], 404, "NOT_FOUND"),
        ]
        for name, writes, code, status in cases:
            with self.subTest(name):
                reply = self.firestore("POST", ":commit", token_a, {"writes": writes})
                self.assert_google_error(reply, code, status)
        self.assertEqual(self.control("GET", f"chipeiras/{cid_a}/sms").json["sms"][0]["id"],
                         "teste00000")
        self.assertEqual(len(self.control("GET", f"chipeiras/{cid_b}/sms").json["sms"]), 2)

    def test_batch_write_answers_each_write(self):
        """documents:batchWrite (Firestore REST reference): not atomic, one google.rpc.Status
        per write, rules and preconditions judged write by write."""
        cid, token, _ = self.linked()
        other, _, _ = self.linked()
        self.control("POST", f"chipeiras/{cid}/sms", {"quantidade": 1})  # teste00000 exists

        def create(owner, doc_id, fields=None):
            return {
                "update": {"name": f"{NAME_ROOT}/chipeiras/{owner}/sms/{doc_id}",
                           "fields": fields if fields is not None else sms_document()["fields"]},
                "currentDocument": {"exists": False},
            }

        partial = dict(sms_document()["fields"])
        del partial["expiraEm"]
        writes = [
            create(cid, "novo1"),
            create(cid, "teste00000"),  # a retry over the stored SMS: the rules see an update
            create(other, "alheio"),
            create(cid, "incompleto", partial),
            create(cid, "novo2"),
        ]
        reply = self.firestore("POST", ":batchWrite", token, {"writes": writes})
        self.assertEqual(reply.status, 200, reply.raw)
        codes = [st.get("code", 0) for st in reply.json["status"]]
        self.assertEqual(codes, [0, 7, 7, 7, 0])
        self.assertEqual(len(reply.json["writeResults"]), 5)
        self.assertIn("updateTime", reply.json["writeResults"][0])
        ids = sorted(d["id"] for d in self.control("GET", f"chipeiras/{cid}/sms").json["sms"])
        self.assertEqual(ids, ["novo1", "novo2", "teste00000"])
        self.assertEqual(self.control("GET", f"chipeiras/{other}/sms").json["sms"], [])

        # Without such a rule the precondition answers: ALREADY_EXISTS.
        self.control("POST", "config", {"criacaoRepetida": "existe"})
        reply = self.firestore("POST", ":batchWrite", token, {"writes": [create(cid, "novo1")]})
        self.assertEqual(reply.json["status"][0]["code"], 6, reply.raw)
        self.assertIn("Document already exists", reply.json["status"][0]["message"])

    def test_batch_write_refuses_a_malformed_request_whole(self):
        cid, token, _ = self.linked()
        good = {"update": {"name": f"{NAME_ROOT}/chipeiras/{cid}/sms/a", "fields":
                           sms_document()["fields"]}, "currentDocument": {"exists": False}}
        bad_value = {"update": {"name": f"{NAME_ROOT}/chipeiras/{cid}/sms/b", "fields":
                                {"slot": {"integerValue": "x"}}}}
        cases = [
            ("too many writes", [dict(good, update=dict(good["update"], name=f"{NAME_ROOT}/chipeiras/{cid}/sms/n{i}")) for i in range(501)]),
            ("malformed value", [good, bad_value]),
            ("same document twice", [good, good]),
            ("unknown key", [dict(good, transform={})]),
            ("unknown precondition key", [dict(good, currentDocument={"existe": False})]),
            ("updateTime not a timestamp",
             [dict(good, currentDocument={"updateTime": "2026-13-01T00:00:00Z"})]),
        ]
        for name, writes in cases:
            with self.subTest(name):
                reply = self.firestore("POST", ":batchWrite", token, {"writes": writes})
                self.assert_google_error(reply, 400, "INVALID_ARGUMENT")
        self.assertEqual(self.control("GET", f"chipeiras/{cid}/sms").json["sms"], [])
        # Exactly 500 is fine.
        many = [dict(good, update=dict(good["update"], name=f"{NAME_ROOT}/chipeiras/{cid}/sms/m{i}"))
                for i in range(500)]
        reply = self.firestore("POST", ":batchWrite", token, {"writes": many})
        self.assertEqual(reply.status, 200, reply.raw)
        self.assertEqual(self.control("GET", f"chipeiras/{cid}").json["totalSms"], 500)

    def test_batch_write_faults_per_write_and_latency_setting(self):
        cid, token, _ = self.linked()
        rule = self.control("POST", "falhas-escrita", {"documento": "x", "codigo": 10,
                                                       "mensagem": "Too much contention"})
        self.assertEqual(rule.status, 200, rule.raw)
        writes = [{"update": {"name": f"{NAME_ROOT}/chipeiras/{cid}/sms/{i}", "fields":
                              sms_document()["fields"]}, "currentDocument": {"exists": False}}
                  for i in ("a1", "x1", "x2")]
        reply = self.firestore("POST", ":batchWrite", token, {"writes": writes})
        self.assertEqual([st.get("code", 0) for st in reply.json["status"]], [0, 10, 0])
        self.assertEqual(reply.json["status"][1]["message"], "Too much contention")
        self.assertEqual(self.control("GET", "falhas-escrita").json["falhas"], [])
        for bad in ({"codigo": 0}, {"codigo": 10, "vezes": 0}, {"codigo": 10, "outra": 1}):
            self.assertEqual(self.control("POST", "falhas-escrita", bad).status, 400, bad)
        cfg = self.control("POST", "config", {"latenciaSegundos": 0.01})
        self.assertEqual(cfg.json["latenciaSegundos"], 0.01)
        self.assertEqual(self.control("POST", "config", {"latenciaSegundos": -1}).status, 400)
        self.assertEqual(self.firestore("GET", f"chipeiras/{cid}", token).status, 200)

    def test_unlinking_301_sms_costs_the_expected_requests(self):
        cid, token, _ = self.linked()
        self.assertEqual(
            self.control("POST", f"chipeiras/{cid}/sms", {"quantidade": 301}).json["criados"], 301
        )
        start = self.control("GET", "requisicoes").json["ultimo"]
        # The unlink loop as the agent runs it: list, delete what was listed, until empty.
        batches = []
        while True:
            listed = self.firestore(
                "GET", f"chipeiras/{cid}/sms", token, None,
                [("pageSize", "300"), ("mask.fieldPaths", "slot")],
            )
            names = [d["name"] for d in listed.json.get("documents", [])]
            if not names:
                break
            batches.append(len(names))
            self.firestore("POST", ":commit", token, {"writes": [{"delete": n} for n in names]})
        self.firestore("DELETE", f"chipeiras/{cid}", token)
        self.assertEqual(batches, [300, 1])
        sequence = [
            (e["metodo"], e["caminho"].rsplit("/", 1)[-1], e["status"])
            for e in self.log(desde=start)
        ]
        self.assertEqual(
            sequence,
            [
                ("GET", "sms", 200),
                ("POST", "documents:commit", 200),
                ("GET", "sms", 200),
                ("POST", "documents:commit", 200),
                ("GET", "sms", 200),
                ("DELETE", cid, 200),
            ],
        )
        self.assertEqual(self.control("GET", f"chipeiras/{cid}").json["totalSms"], 0)

    def test_page_and_control_views(self):
        page = self.request("GET", "/")
        self.assertEqual(page.status, 200)
        self.assertIn("text/html", page.headers["Content-Type"])
        text = page.raw.decode("utf-8")
        self.assertIn("setInterval", text)
        self.assertIn("Gerar código de vinculação", text)
        cid, token, _ = self.linked()
        for i in range(3):
            self.firestore("POST", f"chipeiras/{cid}/sms", token, sms_document(texto=f"m{i}"),
                           [("documentId", f"s{i}")])
        view = self.control("GET", "chipeiras", query={"sms": 2}).json["chipeiras"][0]
        self.assertEqual(view["totalSms"], 3)
        self.assertEqual([s["dados"]["texto"] for s in view["sms"]], ["m1", "m2"])
        names = [d["name"] for d in self.control("GET", "documentos").json["documentos"]]
        self.assertIn(f"{NAME_ROOT}/chipeiras/{cid}", names)
        self.assertEqual(len(names), 4)
        unknown = self.control("GET", "nada")
        self.assertEqual(unknown.status, 404)


class FaultInjectionTest(PanelCase):
    def setUp(self):
        super().setUp()
        self.cid, self.token, self.refresh_token = self.linked()

    def get_doc(self, timeout=WAIT_LIMIT):
        return self.request(
            "GET", f"{ROOT}/chipeiras/{self.cid}",
            headers={"Authorization": f"Bearer {self.token}"}, timeout=timeout,
        )

    def test_next_n_requests_answer_a_status(self):
        cases = [(429, "RESOURCE_EXHAUSTED"), (500, "INTERNAL"), (503, "UNAVAILABLE"),
                 (401, "UNAUTHENTICATED"), (403, "PERMISSION_DENIED")]
        for code, status in cases:
            with self.subTest(code):
                self.control("POST", "falhas", {"prefixo": "/v1/", "status": code, "vezes": 2})
                self.assert_google_error(self.get_doc(), code, status)
                self.assert_google_error(self.get_doc(), code, status)
                self.assertEqual(self.get_doc().status, 200)

    def test_fault_matches_prefix_and_method_only(self):
        self.control("POST", "falhas", {"prefixo": REFRESH, "metodo": "post", "status": 500})
        self.assertEqual(self.get_doc().status, 200)
        self.assertEqual(self.refresh(self.refresh_token).status, 500)
        self.assertEqual(self.refresh(self.refresh_token).status, 200)
        self.control("POST", "falhas", {"prefixo": "/v1/", "status": 500, "vezes": -1})
        for _ in range(3):
            self.assertEqual(self.get_doc().status, 500)
        self.control("DELETE", "falhas")
        self.assertEqual(self.get_doc().status, 200)
        entries = self.log()
        self.assertTrue(entries[-2]["falha"])
        self.assertNotIn("falha", entries[-1])

    def test_custom_body_for_the_pairing_endpoint(self):
        self.control("POST", "falhas",
                     {"prefixo": "/api/pair", "status": 500, "corpo": "<html>oops</html>"})
        reply = self.pair(self.new_code()["codigo"])
        self.assertEqual((reply.status, reply.raw), (500, b"<html>oops</html>"))
        self.control("POST", "falhas",
                     {"prefixo": "/api/pair", "status": 403, "corpo": {"error": "outra_coisa"}})
        reply = self.pair("X")
        self.assertEqual((reply.status, reply.json), (403, {"error": "outra_coisa"}))

    def test_delay_then_pass_through(self):
        self.control("POST", "falhas", {"prefixo": "/v1/", "atrasoSegundos": 0.2})
        self.assertEqual(self.get_doc().status, 200)
        self.assertIn("atraso", self.log()[-1]["falha"])

    def test_closed_connection_and_down_period(self):
        self.control("POST", "falhas", {"prefixo": "/v1/", "fechar": True})
        with self.assertRaises((ConnectionResetError, http.client.RemoteDisconnected)):
            self.get_doc()
        self.assertEqual(self.get_doc().status, 200)
        self.control("POST", "fora", {"segundos": 30})
        for _ in range(2):
            with self.assertRaises((ConnectionResetError, http.client.RemoteDisconnected)):
                self.get_doc()
        with self.assertRaises((ConnectionResetError, http.client.RemoteDisconnected)):
            self.pair("X")
        self.assertEqual(self.control("GET", "saude").status, 200)  # control stays up
        self.assertEqual(self.request("GET", "/").status, 200)
        self.control("DELETE", "fora")
        self.assertEqual(self.get_doc().status, 200)

    def test_hanging_requests_time_out_on_the_client(self):
        self.control("POST", "fora", {"segundos": 1.0, "modo": "pendurar"})
        with self.assertRaises((socket.timeout, TimeoutError)):
            self.get_doc(timeout=0.3)
        self.control("DELETE", "fora")
        self.control("POST", "falhas", {"prefixo": "/v1/", "atrasoSegundos": 5, "fechar": True})
        with self.assertRaises((socket.timeout, TimeoutError)):
            self.get_doc(timeout=0.3)
        self.assertEqual(self.get_doc().status, 200)

    def test_fault_headers_streamed_body_and_minimum_size(self):
        self.control("POST", "falhas", {"prefixo": "/v1/", "status": 429,
                                        "cabecalhos": {"Retry-After": "120"}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT_LIMIT)
        conn.request("GET", f"{ROOT}/chipeiras/{self.cid}",
                     headers={"Authorization": f"Bearer {self.token}"})
        reply = conn.getresponse()
        self.assertEqual((reply.status, reply.getheader("Retry-After")), (429, "120"))
        reply.read()
        conn.close()
        # A streamed filler body: the log tells how much went out.
        for unsized in (False, True):
            with self.subTest(unsized=unsized):
                self.control("POST", "falhas", {"prefixo": "/v1/", "status": 200,
                                                "corpoBytes": 200_000, "semTamanho": unsized})
                reply = self.get_doc()
                self.assertEqual((reply.status, len(reply.raw)), (200, 200_000))
                self.assertEqual(self.log()[-1]["enviados"], 200_000)
        # Only requests with a body of at least corpoMinimo bytes match.
        self.control("POST", "falhas", {"prefixo": "/api/pair", "status": 413, "corpoMinimo": 100,
                                        "vezes": -1})
        self.assertEqual(self.pair("X").status, 400)
        self.assertEqual(self.pair("X" * 200).status, 413)

    def test_bad_fault_rules_are_refused(self):
        for body in ({}, {"status": 99}, {"status": 500, "vezes": 0}, {"status": 500, "x": 1},
                     {"atrasoSegundos": -1}):
            with self.subTest(body=body):
                self.assertEqual(self.control("POST", "falhas", body).status, 400)


class AuthEmulatorModeTest(PanelCase):
    extra_args = ("--auth-emulator",)

    def emulator_token(self, uid, **overrides):
        now = int(time.time())
        payload = {"user_id": uid, "sub": uid, "aud": PROJECT, "iat": now, "exp": now + 3600}
        payload.update(overrides)
        return unsigned_jwt(payload)

    def test_own_auth_paths_are_not_served(self):
        for path in (SIGN_IN, REFRESH):
            with self.subTest(path):
                self.assertEqual(self.request("POST", path, {}, {"key": API_KEY}).status, 404)

    def test_firestore_reads_the_emulator_tokens(self):
        code = self.new_code()
        paired = self.pair(code["codigo"])
        cid = paired.json["chipeiraId"]
        uid = jwt_parts(paired.json["customToken"])[1]["uid"]
        good = self.emulator_token(uid)
        reply = self.firestore("PATCH", f"chipeiras/{cid}", good, status_document(), STATUS_QUERY)
        self.assertEqual(reply.status, 200, reply.raw)
        cases = [
            ("expired", self.emulator_token(uid, exp=int(time.time()) - 1), 401),
            ("other project", self.emulator_token(uid, aud="outro"), 401),
            ("not a JWT", "abc", 401),
            ("other user", self.emulator_token("alguem"), 403),
        ]
        for name, token, code_ in cases:
            with self.subTest(name):
                reply = self.firestore("GET", f"chipeiras/{cid}", token)
                self.assertEqual(reply.status, code_, reply.raw)


class ProcessTest(unittest.TestCase):
    def test_sigterm_stops_even_with_a_request_hanging(self):
        process, port = start_panel()
        try:
            def control(method, route, body=None):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_LIMIT)
                try:
                    conn.request(method, "/_control/" + route, body and json.dumps(body))
                    reply = conn.getresponse()
                    return reply.status, json.loads(reply.read())
                finally:
                    conn.close()

            self.assertEqual(control("POST", "fora", {"segundos": 60, "modo": "pendurar"})[0], 200)
            hanging = socket.create_connection(("127.0.0.1", port), timeout=WAIT_LIMIT)
            self.addCleanup(hanging.close)
            hanging.sendall(b"GET /v1/x HTTP/1.1\r\nHost: x\r\n\r\n")
            deadline = time.monotonic() + WAIT_LIMIT
            while not control("GET", "requisicoes")[1]["requisicoes"]:
                self.assertLess(time.monotonic(), deadline, "the hanging request never arrived")
                time.sleep(0.02)
        finally:
            process.send_signal(signal.SIGTERM)
            out, _ = process.communicate(timeout=WAIT_LIMIT)
        self.assertEqual(process.returncode, 0)
        self.assertIn(f"http://127.0.0.1:{port}/", out.decode())

    def test_refuses_a_non_loopback_address(self):
        result = subprocess.run(
            [sys.executable, PROGRAM, "--host", "0.0.0.0", "--port", "0"],
            capture_output=True, timeout=WAIT_LIMIT,
        )
        self.assertEqual(result.returncode, 2)
        self.assertIn("loopback", result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
