#!/usr/bin/env python3
"""Authenticode signing of sms-agent.exe with tools/sign-exe.sh, checked by osslsigncode's own
verification against throw-away certificates made here with openssl: a CA, a code-signing
certificate (a .pfx with a password) and a time-stamp authority served on 127.0.0.1
(RFC 3161 answers by `openssl ts -reply`).

    assinatura.py --pasta DIR --assinar tools/sign-exe.sh [--wine-run WINE_RUN --prefixo P]
                  -- sms-agent.exe

Exit 0 on success, 77 when osslsigncode or openssl is missing, 1 on failure.
"""

import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

PULAR = 77
TSA_CNF = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {pasta}/tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.2
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


class Falhou(Exception):
    pass


def checar(condicao, mensagem):
    if not condicao:
        raise Falhou(mensagem)


def openssl(*args, cwd):
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, timeout=60)
    checar(r.returncode == 0, f"openssl {' '.join(args)}: {r.stderr.decode()}")


def certificados(pasta):
    """ca.pem; assinatura.pfx (password "segredo de teste"); tsa.pem/tsa.key."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=SMS Olvan CA de teste",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=pasta)
    for nome, uso in (("assinatura", "codeSigning"), ("tsa", "critical,timeStamping")):
        with open(os.path.join(pasta, nome + ".ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    f"extendedKeyUsage={uso}\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", nome + ".key",
                "-out", nome + ".csr", "-subj", f"/CN=SMS Olvan {nome} de teste", cwd=pasta)
        openssl("x509", "-req", "-in", nome + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", nome + ".pem", "-days", "2",
                "-extfile", nome + ".ext", cwd=pasta)
    openssl("pkcs12", "-export", "-out", "assinatura.pfx", "-inkey", "assinatura.key",
            "-in", "assinatura.pem", "-certfile", "ca.pem", "-passout", "pass:segredo de teste",
            cwd=pasta)
    with open(os.path.join(pasta, "tsa.cnf"), "w") as f:
        f.write(TSA_CNF.format(pasta=pasta))
    with open(os.path.join(pasta, "tsaserial"), "w") as f:
        f.write("01\n")


def servidor_tsa(pasta):
    class Tsa(http.server.BaseHTTPRequestHandler):
        pedidos = 0

        def do_POST(self):
            Tsa.pedidos += 1
            pedido = self.rfile.read(int(self.headers["Content-Length"]))
            with tempfile.TemporaryDirectory() as t:
                with open(os.path.join(t, "q.tsq"), "wb") as f:
                    f.write(pedido)
                r = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                     os.path.join(t, "q.tsq"), "-inkey", "tsa.key", "-signer", "tsa.pem",
                     "-chain", "ca.pem", "-out", os.path.join(t, "r.tsr")],
                    cwd=pasta, capture_output=True, timeout=60)
                corpo = open(os.path.join(t, "r.tsr"), "rb").read() if r.returncode == 0 else b""
            self.send_response(200 if corpo else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(corpo)))
            self.end_headers()
            self.wfile.write(corpo)

        def log_message(self, *args):
            pass

    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tsa)
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return s, Tsa


def assinar(script, entrada, saida, **env):
    ambiente = {k: v for k, v in os.environ.items() if not k.startswith("SMS_SIGN_")}
    ambiente.update(env)
    return subprocess.run(["bash", script, entrada, saida], env=ambiente, capture_output=True,
                          timeout=120)


def verificar(pasta, exe, *extra):
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(pasta, "ca.pem"),
                        *extra, "-in", exe], capture_output=True, timeout=60)
    return r.returncode == 0, r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8",
                                                                                    "replace")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("--assinar", required=True)
    p.add_argument("--wine-run")
    p.add_argument("--prefixo")
    p.add_argument("--uso")
    p.add_argument("exe")
    args = p.parse_args()
    for programa in ("osslsigncode", "openssl"):
        if shutil.which(programa) is None:
            print(f"{programa} não está instalado")
            return PULAR
    pasta = os.path.abspath(args.pasta)
    shutil.rmtree(pasta, ignore_errors=True)
    os.makedirs(pasta)
    pfx = os.path.join(pasta, "assinatura.pfx")
    original = os.path.join(pasta, "original.exe")
    shutil.copyfile(args.exe, original)
    tsa = None
    try:
        certificados(pasta)

        # Not signed yet: verification fails.
        ok, texto = verificar(pasta, original)
        checar(not ok, f"o exe sem assinatura passou na verificação: {texto}")

        # Signed without a time-stamp.
        assinado = os.path.join(pasta, "assinado.exe")
        r = assinar(args.assinar, original, assinado, SMS_SIGN_PFX=pfx,
                    SMS_SIGN_PFX_PASSWORD="segredo de teste")
        checar(r.returncode == 0, f"sign-exe.sh: {r.stderr.decode()}")
        ok, texto = verificar(pasta, assinado)
        checar(ok and "Signature verification: ok" in texto, f"verificação: {texto}")
        if "Text description" in texto:  # printed by the osslsigncode versions that show it
            checar("SMS Olvan - Agente da chipeira" in texto, f"sem a descrição: {texto}")
        checar(b"segredo de teste" not in r.stdout + r.stderr, "a senha apareceu na saída")

        # One byte changed after signing: the signature no longer holds.
        with open(assinado, "rb") as f:
            dados = bytearray(f.read())
        dados[len(dados) // 2] ^= 0xFF
        adulterado = os.path.join(pasta, "adulterado.exe")
        with open(adulterado, "wb") as f:
            f.write(dados)
        ok, texto = verificar(pasta, adulterado)
        checar(not ok, f"o exe adulterado passou na verificação: {texto}")

        # Time-stamped by the given server.
        tsa, pedidos = servidor_tsa(pasta)
        carimbado = os.path.join(pasta, "carimbado.exe")
        r = assinar(args.assinar, original, carimbado, SMS_SIGN_PFX=pfx,
                    SMS_SIGN_PFX_PASSWORD="segredo de teste",
                    SMS_SIGN_TIMESTAMP_URL=f"http://127.0.0.1:{tsa.server_address[1]}")
        checar(r.returncode == 0, f"sign-exe.sh com carimbo: {r.stderr.decode()}")
        checar(pedidos.pedidos == 1, f"{pedidos.pedidos} pedidos ao servidor de carimbo")
        ok, texto = verificar(pasta, carimbado, "-TSA-CAfile", os.path.join(pasta, "ca.pem"))
        checar(ok and ("Timestamp Server Signature verification: ok" in texto or
                       "Timestamp verified" in texto), f"verificação do carimbo: {texto}")

        # Wrong password, missing certificate, unreachable time-stamp server: a clear error
        # and no output file.
        falhas = [
            ({"SMS_SIGN_PFX": pfx, "SMS_SIGN_PFX_PASSWORD": "errada"}, "osslsigncode failed"),
            ({}, "SMS_SIGN_PFX is not set"),
            ({"SMS_SIGN_PFX": pfx, "SMS_SIGN_PFX_PASSWORD": "segredo de teste",
              "SMS_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9"}, "osslsigncode failed"),
        ]
        for env, mensagem in falhas:
            saida = os.path.join(pasta, "nao-deve-existir.exe")
            r = assinar(args.assinar, original, saida, **env)
            checar(r.returncode != 0, f"sign-exe.sh aceitou {sorted(env)}")
            checar(mensagem in r.stderr.decode(), f"mensagem: {r.stderr.decode()!r}")
            checar(not os.path.exists(saida), f"sobrou {saida} depois de {sorted(env)}")
            restos = [n for n in os.listdir(pasta) if n.startswith(".sign-exe")]
            checar(not restos, f"arquivos temporários ficaram: {restos}")

        # The signed exe still runs.
        if args.wine_run and args.uso:
            r = subprocess.run([args.wine_run, args.prefixo, carimbado, "STATUS"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
            with open(args.uso, "rb") as f:
                checar(r.returncode == 0 and r.stdout == f.read(),
                       f"o exe assinado não roda: {r.returncode} {r.stdout[:200]!r}")
    except (Falhou, subprocess.TimeoutExpired) as e:
        print(f"FALHOU: {e}")
        return 1
    finally:
        if tsa is not None:
            tsa.shutdown()
    shutil.rmtree(pasta, ignore_errors=True)
    print("assinatura: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
