#!/usr/bin/env python3
"""painel-dev: the local panel for tests and the demo (pairing, Auth, Firestore subset, page)."""

import argparse
import ipaddress
import os
import signal
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from painel.estado import Config, Estado  # noqa: E402
from painel.servidor import Servidor  # noqa: E402


def _loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _write_port_file(path, port):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="ascii") as out:
        out.write(f"{port}\n")
    os.replace(tmp, path)


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="painel_dev.py",
        description="Painel local: vinculação, Auth e Firestore de teste, página ao vivo.",
    )
    parser.add_argument("--host", default="127.0.0.1", help="endereço de loopback (padrão 127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="porta; 0 escolhe uma livre")
    parser.add_argument("--port-file", help="arquivo onde escrever a porta escolhida")
    parser.add_argument("--project", default="demo-test", help="projectId do Firestore")
    parser.add_argument("--api-key", default="painel-dev-api-key", help="apiKey entregue na vinculação")
    parser.add_argument(
        "--auth-emulator",
        action="store_true",
        help="não servir Identity Toolkit nem Secure Token (ficam com o emulador do Auth); "
        "o Firestore aceita os ID tokens do emulador",
    )
    parser.add_argument("--token-lifetime", type=float, default=3600, help="validade do ID token, s")
    parser.add_argument("--code-lifetime", type=float, default=900, help="validade do código, s")
    parser.add_argument("--no-rotation", action="store_true", help="não renovar o refresh token")
    parser.add_argument("--no-rules", action="store_true", help="não validar o esquema dos documentos")
    parser.add_argument("--verbose", action="store_true", help="uma linha por requisição no stderr")
    parser.add_argument(
        "--tls",
        metavar="PASTA",
        help="também HTTPS, noutra porta, com certificado de teste feito pelo openssl em PASTA "
        "(ca.pem, ca.der, servidor.pem; reaproveitados se já existirem)",
    )
    parser.add_argument("--tls-port-file", help="arquivo onde escrever a porta HTTPS")
    args = parser.parse_args(argv)
    if not _loopback(args.host):
        parser.error("o painel-dev só escuta em loopback (127.0.0.0/8, ::1, localhost)")
    if not 0 <= args.port <= 65535:
        parser.error("porta fora de 0 a 65535")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    config = Config(
        args.project, args.api_key, args.auth_emulator, args.token_lifetime, args.code_lifetime
    )
    config.rotation = not args.no_rotation
    config.rules = not args.no_rules
    state = Estado(config)
    if ":" in args.host:
        Servidor.address_family = socket.AF_INET6
    server = Servidor((args.host, args.port), state, args.verbose)

    stopping = threading.Event()

    def on_signal(signum, frame):
        stopping.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    servers = [server]
    if args.tls:
        from painel.tls import ServidorTls, gerar_certificados

        cert, key = gerar_certificados(args.tls)
        servers.append(ServidorTls((args.host, 0), state, args.verbose, cert, key))
    workers = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2})
               for s in servers]
    for w in workers:
        w.start()
    worker = workers[0]
    host = f"[{args.host}]" if ":" in args.host else args.host
    if len(servers) > 1:
        if args.tls_port_file:
            _write_port_file(args.tls_port_file, servers[1].port)
        print(f"painel-dev em https://{host}:{servers[1].port}/ (CA de teste em {args.tls})",
              flush=True)
    if args.port_file:
        _write_port_file(args.port_file, server.port)
    modo = "Auth no emulador" if args.auth_emulator else "Auth próprio"
    print(
        f"painel-dev ouvindo em http://{host}:{server.port}/ (projeto {args.project}, {modo})",
        flush=True,
    )
    while not stopping.wait(0.5):
        if not worker.is_alive():
            break
    state.stop.set()
    for s, w in zip(servers, workers):
        s.shutdown()
        w.join(timeout=5)
        s.server_close()
    print("painel-dev parado", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
