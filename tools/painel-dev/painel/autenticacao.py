"""Pairing endpoint, custom-token sign-in, Secure Token refresh and bearer checks."""

import json
import secrets
import time
import urllib.parse

from . import jwt
from .erros import Reply, auth_error, google_error, panel_error
from .estado import NOT_SET, auto_id, format_code, new_code, normalize_code, uid_for
from .valores import now_timestamp

CUSTOM_TOKEN_LIFETIME = 3600


def _json_body(req):
    try:
        return json.loads(req.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


# ---------------------------------------------------------------- codes and pairing


def create_code(state, chipeira_id=None, nome=None, validade=None, codigo=None):
    """Creates a linking code; chipeira_id names an existing chipeira to link again."""
    now = time.time()
    with state.lock:
        lifetime = state.config.code_lifetime if validade is None else float(validade)
        code = normalize_code(codigo) if codigo else new_code()
        while codigo is None and code in state.codes:
            code = new_code()
        cid = chipeira_id or auto_id()
        record = {
            "codigo": code,
            "formatado": format_code(code),
            "chipeiraId": cid,
            "nome": nome or f"Chipeira {len(state.codes) + 1}",
            "criadoEm": now,
            "expiraEm": now + lifetime,
            "usadoEm": None,
        }
        state.codes[code] = record
        return dict(record)


def _code_view(record, now):
    view = dict(record)
    view["situacao"] = (
        "usado" if record["usadoEm"] else ("expirado" if now >= record["expiraEm"] else "valido")
    )
    return view


def list_codes(state):
    now = time.time()
    with state.lock:
        return [_code_view(r, now) for r in state.codes.values()]


def revoke_uid_refresh_tokens(state, uid, id_tokens_too=False):
    with state.lock:
        count = 0
        for record in state.refresh_tokens.values():
            if record["uid"] == uid and not record["revogado"]:
                record["revogado"] = True
                count += 1
        if id_tokens_too:
            for record in state.id_tokens.values():
                if record["uid"] == uid:
                    record["revogado"] = True
        return count


def pair(state, req):
    if req.method != "POST":
        return panel_error(405, "metodo_nao_permitido")
    if req.content_type != "application/json":
        return panel_error(400, "requisicao_invalida")
    body = _json_body(req)
    if not isinstance(body, dict) or not isinstance(body.get("codigo"), str):
        return panel_error(400, "requisicao_invalida")
    code = normalize_code(body["codigo"])
    now = time.time()
    with state.lock:
        record = state.codes.get(code)
        if record is None:
            return panel_error(400, "codigo_invalido")
        if record["usadoEm"] is not None:
            return panel_error(409, "codigo_ja_usado")
        if now >= record["expiraEm"]:
            return panel_error(410, "codigo_expirado")
        record["usadoEm"] = now
        cid = record["chipeiraId"]
        uid = uid_for(cid)
        # A new link replaces whatever agent held this chipeira before.
        revoke_uid_refresh_tokens(state, uid)
        state.links[cid] = {"uid": uid, "negada": False}
        path = f"chipeiras/{cid}"
        stamp = now_timestamp()
        doc = state.documents.get(path)
        if doc is None:
            doc = {
                "fields": {
                    "nome": {"stringValue": record["nome"]},
                    "criadaEm": {"timestampValue": stamp},
                },
                "createTime": stamp,
                "updateTime": stamp,
            }
            state.documents[path] = doc
        doc["fields"]["vinculadaEm"] = {"timestampValue": stamp}
        doc["updateTime"] = stamp
        project = state.config.project
        iat = int(now)
        token = jwt.encode_unsigned(
            {
                "iss": f"painel-dev@{project}.iam.gserviceaccount.com",
                "sub": f"painel-dev@{project}.iam.gserviceaccount.com",
                "aud": jwt.CUSTOM_TOKEN_AUDIENCE,
                "iat": iat,
                "exp": iat + CUSTOM_TOKEN_LIFETIME,
                "uid": uid,
                "claims": {"chipeiraId": cid},
            }
        )
        state.custom_tokens[token] = {"uid": uid, "exp": now + CUSTOM_TOKEN_LIFETIME}
        return Reply(
            200,
            {
                "customToken": token,
                "projectId": project,
                "apiKey": state.config.api_key,
                "chipeiraId": cid,
            },
            note=f"código {format_code(code)} -> {cid}",
        )


# ---------------------------------------------------------------- Identity Toolkit, Secure Token


def _check_key(state, req):
    keys = [v for k, v in req.pairs if k == "key"]
    if not keys:
        return google_error(
            403,
            "Method doesn't allow unregistered callers (callers without established identity). "
            "Please use API Key or other form of API consumer identity to call this API.",
        )
    if len(keys) > 1 or keys[0] != state.config.api_key:
        return google_error(400, "API key not valid. Please pass a valid API key.")
    return None


def _issue_id_token(state, uid, now):
    """Under the lock."""
    project = state.config.project
    lifetime = state.config.token_lifetime
    iat = int(now)
    token = jwt.encode_unsigned(
        {
            "iss": f"https://securetoken.google.com/{project}",
            "aud": project,
            "auth_time": iat,
            "user_id": uid,
            "sub": uid,
            "iat": iat,
            "exp": int(now + lifetime),
            "firebase": {"identities": {}, "sign_in_provider": "custom"},
            "n": secrets.token_hex(8),
        }
    )
    state.id_tokens[token] = {"uid": uid, "exp": now + lifetime, "revogado": False}
    return token


def _issue_refresh_token(state, uid):
    token = secrets.token_urlsafe(40)
    state.refresh_tokens[token] = {"uid": uid, "revogado": False}
    return token


def _lifetime_text(state):
    return str(max(0, int(state.config.token_lifetime)))


SIGN_IN_FIELDS = ("token", "returnSecureToken", "tenantId", "delegatedProjectNumber", "instanceId")


def sign_in_with_custom_token(state, req):
    if req.method != "POST":
        return google_error(404, "Not Found")
    bad_key = _check_key(state, req)
    if bad_key:
        return bad_key
    if req.content_type != "application/json":
        return google_error(400, "Invalid JSON payload received. Expected a JSON request body.")
    body = _json_body(req)
    if not isinstance(body, dict):
        return google_error(400, "Invalid JSON payload received. Unexpected token.")
    for key in body:
        if key not in SIGN_IN_FIELDS:
            return google_error(
                400, f'Invalid JSON payload received. Unknown name "{key}": Cannot find field.'
            )
    secure = body.get("returnSecureToken", False)
    if not isinstance(secure, bool):
        return google_error(
            400, f"Invalid value at 'return_secure_token' (TYPE_BOOL), {secure!r}"
        )
    token = body.get("token")
    if not isinstance(token, str) or token == "":
        return auth_error(400, "MISSING_CUSTOM_TOKEN")
    now = time.time()
    with state.lock:
        record = state.custom_tokens.get(token)
        if record is None:
            return auth_error(400, "INVALID_CUSTOM_TOKEN")
        if now >= record["exp"]:
            return auth_error(400, "INVALID_CUSTOM_TOKEN : Token expired")
        uid = record["uid"]
        new_user = not any(r["uid"] == uid for r in state.id_tokens.values())
        reply = {
            "kind": "identitytoolkit#VerifyCustomTokenResponse",
            "idToken": _issue_id_token(state, uid, now),
            "expiresIn": _lifetime_text(state),
            "isNewUser": new_user,
        }
        if secure:
            reply["refreshToken"] = _issue_refresh_token(state, uid)
        return Reply(200, reply, note=uid)


def refresh_token(state, req):
    if req.method != "POST":
        return google_error(404, "Not Found")
    bad_key = _check_key(state, req)
    if bad_key:
        return bad_key
    if req.content_type == "application/x-www-form-urlencoded":
        try:
            pairs = urllib.parse.parse_qsl(
                req.body.decode("utf-8"), keep_blank_values=True, strict_parsing=False
            )
        except UnicodeDecodeError:
            return auth_error(400, "INVALID_REFRESH_TOKEN")
        fields = {}
        for key, value in pairs:
            fields.setdefault(key, value)
    elif req.content_type == "application/json":
        fields = _json_body(req)
        if not isinstance(fields, dict):
            return google_error(400, "Invalid JSON payload received. Unexpected token.")
    else:
        return auth_error(400, "MISSING_GRANT_TYPE")
    grant = fields.get("grant_type")
    if grant in (None, ""):
        return auth_error(400, "MISSING_GRANT_TYPE")
    if grant != "refresh_token":
        return auth_error(400, "INVALID_GRANT_TYPE")
    token = fields.get("refresh_token")
    if not isinstance(token, str) or token == "":
        return auth_error(400, "MISSING_REFRESH_TOKEN")
    now = time.time()
    with state.lock:
        record = state.refresh_tokens.get(token)
        if record is None or record["revogado"]:
            return auth_error(400, "INVALID_REFRESH_TOKEN")
        uid = record["uid"]
        id_token = _issue_id_token(state, uid, now)
        next_refresh = _issue_refresh_token(state, uid) if state.config.rotation else token
        expires = state.config.expires_in
        reply = {
            "access_token": id_token,
            "expires_in": _lifetime_text(state) if expires is NOT_SET else expires,
            "token_type": "Bearer",
            "refresh_token": next_refresh,
            "id_token": id_token,
            "user_id": uid,
            "project_id": state.config.project,
        }
        return Reply(200, reply, note=uid)


# ---------------------------------------------------------------- bearer tokens on Firestore


def bearer_uid(state, header):
    """(uid, None) for a usable ID token, else (None, 401 reply)."""
    if not header:
        return None, google_error(401, note="sem Authorization")
    scheme, _, token = header.partition(" ")
    token = token.strip()
    if scheme.lower() != "bearer" or not token:
        return None, google_error(401, note="Authorization sem Bearer")
    now = time.time()
    if state.config.auth_emulator:
        payload = jwt.decode_payload(token)
        if payload is None:
            return None, google_error(401, note="token não é JWT")
        uid = payload.get("user_id") or payload.get("sub")
        exp = payload.get("exp")
        if not isinstance(uid, str) or not isinstance(exp, (int, float)) or isinstance(exp, bool):
            return None, google_error(401, note="token sem user_id/exp")
        if now >= exp:
            return None, google_error(401, note="token expirado")
        aud = payload.get("aud")
        if aud is not None and aud != state.config.project:
            return None, google_error(401, note=f"token de outro projeto ({aud})")
        return uid, None
    with state.lock:
        record = state.id_tokens.get(token)
        if record is None:
            return None, google_error(401, note="token desconhecido")
        if record["revogado"]:
            return None, google_error(401, note="token revogado")
        if now >= record["exp"]:
            return None, google_error(401, note="token expirado")
        return record["uid"], None
