#!/usr/bin/env python3
"""The panel's pairing tokens against Google's Auth emulator, and the emulator's ID tokens
against the panel's Firestore. Exits 77 (skipped) when the emulator is not installed."""

import http.client
import json
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "firebase-emulator"))
sys.path.insert(0, HERE)

import emulador  # noqa: E402
import test_painel_dev as base  # noqa: E402

SKIPPED = 77


class AuthEmulatorTest(base.PanelCase):
    extra_args = ("--auth-emulator",)

    @classmethod
    def setUpClass(cls):
        cls.emulator = emulador.AuthEmulator(project=base.PROJECT).start()
        try:
            super().setUpClass()
        except Exception:
            cls.emulator.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.emulator.stop()

    def emulator_request(self, path, body, content_type):
        host, port = self.emulator.host.split(":")
        conn = http.client.HTTPConnection(host, int(port), timeout=base.WAIT_LIMIT)
        try:
            data = json.dumps(body) if content_type == "application/json" else body
            conn.request("POST", path, data, {"Content-Type": content_type})
            reply = conn.getresponse()
            return base.Response(reply.status, dict(reply.getheaders()), reply.read())
        finally:
            conn.close()

    def test_pairing_sign_in_refresh_and_firestore(self):
        code = self.new_code()
        paired = self.pair(code["formatado"])
        self.assertEqual(paired.status, 200, paired.raw)
        cid = paired.json["chipeiraId"]
        key = urllib.parse.quote(paired.json["apiKey"], safe="")
        signed = self.emulator_request(
            f"/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key={key}",
            {"token": paired.json["customToken"], "returnSecureToken": True},
            "application/json",
        )
        self.assertEqual(signed.status, 200, signed.raw)
        self.assertEqual(signed.json["expiresIn"], "3600")
        refresh_token = signed.json["refreshToken"]

        form = urllib.parse.urlencode(
            [("grant_type", "refresh_token"), ("refresh_token", refresh_token)]
        )
        refreshed = self.emulator_request(
            f"/securetoken.googleapis.com/v1/token?key={key}",
            form,
            "application/x-www-form-urlencoded",
        )
        self.assertEqual(refreshed.status, 200, refreshed.raw)
        self.assertEqual(refreshed.json["expires_in"], "3600")

        for token in (signed.json["idToken"], refreshed.json["id_token"]):
            reply = self.firestore(
                "PATCH", f"chipeiras/{cid}", token, base.status_document(), base.STATUS_QUERY
            )
            self.assertEqual(reply.status, 200, reply.raw)
        other_code = self.new_code()
        other = self.pair(other_code["codigo"]).json["chipeiraId"]
        denied = self.firestore("GET", f"chipeiras/{other}", refreshed.json["id_token"])
        self.assert_google_error(denied, 403, "PERMISSION_DENIED")

        bad = self.emulator_request(
            f"/securetoken.googleapis.com/v1/token?key={key}",
            "grant_type=refresh_token&refresh_token=nada",
            "application/x-www-form-urlencoded",
        )
        self.assertEqual(bad.status, 400, bad.raw)
        self.assertEqual(bad.json["error"]["message"], "INVALID_REFRESH_TOKEN")


if __name__ == "__main__":
    if not emulador.installed():
        print("emulador do Auth não instalado (tools/firebase-emulator/install.sh): pulado")
        sys.exit(SKIPPED)
    unittest.main()
