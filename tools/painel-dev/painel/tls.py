"""HTTPS beside the plain port: the same panel state behind TLS, with a throw-away certificate
made on the fly by openssl (a test CA and a server certificate it signs), so tests can show a
client that trusts the CA and one that refuses the server."""

import os
import ssl
import subprocess

from .servidor import Servidor

HANDSHAKE_TIMEOUT = 10

# What the server certificate is issued for: how tests reach the panel.
NOMES = "DNS:localhost,IP:127.0.0.1,IP:::1"

CA = "ca.pem"
CA_KEY = "ca.key"
CA_DER = "ca.der"
CERT = "servidor.pem"
KEY = "servidor.key"


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)


def gerar_certificados(pasta, nomes=NOMES):
    """ca.pem/ca.der (the test CA), servidor.pem/.key (signed by it for `nomes`), in `pasta`;
    what is there already is kept, so several panels can share one CA."""
    os.makedirs(pasta, exist_ok=True)
    if not os.path.exists(os.path.join(pasta, CA)):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", CA_KEY, "-out", CA,
                 "-days", "3", "-subj", "/CN=painel-dev CA de teste",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=pasta)
        _openssl("x509", "-in", CA, "-outform", "DER", "-out", CA_DER, cwd=pasta)
    if not os.path.exists(os.path.join(pasta, CERT)):
        with open(os.path.join(pasta, "servidor.ext"), "w", encoding="ascii") as ext:
            ext.write(f"subjectAltName={nomes}\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\n"
                      "extendedKeyUsage=serverAuth\n")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", KEY, "-out", "servidor.csr",
                 "-subj", "/CN=painel-dev", cwd=pasta)
        _openssl("x509", "-req", "-in", "servidor.csr", "-CA", CA, "-CAkey", CA_KEY,
                 "-CAcreateserial", "-out", CERT, "-days", "2", "-extfile", "servidor.ext",
                 cwd=pasta)
    return os.path.join(pasta, CERT), os.path.join(pasta, KEY)


class ServidorTls(Servidor):
    """Each connection's handshake runs in its own request thread: a client that refuses the
    certificate (or stalls) holds up no one else."""

    def __init__(self, address, state, verbose, cert, key):
        self.contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.contexto.load_cert_chain(cert, key)
        super().__init__(address, state, verbose)

    def get_request(self):
        sock, addr = super().get_request()
        return self.contexto.wrap_socket(sock, server_side=True,
                                         do_handshake_on_connect=False), addr

    def finish_request(self, request, client_address):
        try:
            request.settimeout(HANDSHAKE_TIMEOUT)
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return  # refused by the client, or not TLS at all
        super().finish_request(request, client_address)
