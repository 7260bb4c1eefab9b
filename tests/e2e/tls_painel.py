#!/usr/bin/env python3
"""The real agent against the local panel over HTTPS, with a throw-away CA made by openssl.

    tls_painel.py [--raiz-teste RAIZ_TESTE_EXE] [--windows] -- AGENTE [ARGS...]

Untrusted (the CA is in no store the agent uses): `vincular` is refused with the Portuguese
certificate error, before the code reaches the panel. Windows (Wine) also runs the trusted
case: the CA imported into the prefix's LocalMachine\\ROOT store makes the same link succeed,
and taking it out again makes a new one fail. Exit 0 on success, 1 on failure.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import Cenario, Falhou, checar  # noqa: E402


def raiz_do_prefixo(raiz, acao, der):
    """raiz-teste.exe adicionar|remover. It once exited 1 in CI with nothing on its standard
    error, on a freshly booted prefix: its output is kept, and a failure is tried once more
    with Wine's error channels on, so that the report says what Wine saw."""
    tentativas = []
    for debug in ("-all", "err+all"):
        env = dict(os.environ, WINEDEBUG=debug, SMS_WINE_PASSENV="WINEDEBUG")
        r = subprocess.run(raiz + [acao, der], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if r.returncode == 0:
            if tentativas:
                print(f"raiz-teste {acao}: falhou uma vez ({tentativas[0]}), depois passou")
            return
        tentativas.append(f"WINEDEBUG={debug}: saída {r.returncode}, "
                          f"stdout {r.stdout.decode(errors='replace')!r}, "
                          f"stderr {r.stderr.decode(errors='replace')[-4000:]!r}")
    raise Falhou(f"raiz-teste {acao} falhou:\n" + "\n".join(tentativas))


def recusado(agente, painel, endereco):
    codigo = painel.novo_codigo()
    painel.controle("DELETE", "requisicoes")
    r = agente.rodar("vincular", codigo, "--painel", endereco)
    erro = r.stderr.decode("utf-8", "replace")
    esperado = (f"Error: sem acesso a {endereco}/api/pair\n\nCaused by:\n"
                "    certificado do servidor não é confiável")
    checar(r.returncode == 1 and erro.startswith(esperado),
           f"certificado não confiável aceito? saída {r.returncode}: {erro!r}")
    checar(agente.credenciais() == [], f"credencial gravada: {agente.credenciais()}")
    # The refusal came before the request: the panel never saw the code.
    vistas = painel.controle("GET", "requisicoes")["requisicoes"]
    checar(not [v for v in vistas if v["caminho"] == "/api/pair"],
           f"o código chegou ao painel: {vistas}")
    codigos = {c["formatado"]: c for c in painel.controle("GET", "codigos")["codigos"]}
    checar(codigos[codigo]["situacao"] == "valido", f"código gasto: {codigos[codigo]}")
    return erro


def aceito(agente, painel, endereco):
    codigo = painel.novo_codigo()
    r = agente.rodar("vincular", codigo, "--painel", endereco)
    saida = r.stdout.decode("utf-8", "replace")
    checar(r.returncode == 0 and saida.startswith("Chipeira vinculada ("),
           f"CA confiável recusada: {r.returncode} {saida!r} {r.stderr.decode(errors='replace')!r}")
    checar(agente.credenciais() == ["manual.bin"], f"credenciais: {agente.credenciais()}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--windows", action="store_true")
    p.add_argument("--raiz-teste", help="raiz-teste.exe (Windows): importa a CA no prefixo")
    p.add_argument("agente", nargs="+")
    args = p.parse_args()
    try:
        with Cenario(args.agente, windows=args.windows) as c:
            pasta_tls = os.path.join(c.pasta, "tls")
            porta_tls = os.path.join(c.pasta, "tls.porta")
            painel = c.painel("--tls", pasta_tls, "--tls-port-file", porta_tls)
            # By name: Wine's SSL policy matches no IP address in subjectAltName (Windows does).
            with open(porta_tls) as f:
                https = f"https://localhost:{int(f.read())}"
            agente = c.agente()
            agente.apontar_para(painel.host)
            # A fixed-port chipeira ("manual"): nothing is opened by vincular.
            agente.configurar(ports=["COM11"] if args.windows else ["/dev/null"])

            erro = recusado(agente, painel, https)
            print(f"sem a CA: {erro.strip()!r}")
            if args.windows:
                raiz = [args.agente[0], args.agente[1], args.raiz_teste]
                der = os.path.join(pasta_tls, "ca.der")
                raiz_do_prefixo(raiz, "adicionar", der)
                try:
                    aceito(agente, painel, https)
                    print("com a CA na raiz do prefixo: vinculada")
                    os.remove(os.path.join(agente.dados, "credenciais", "manual.bin"))
                finally:
                    raiz_do_prefixo(raiz, "remover", der)
                recusado(agente, painel, https)
                print("CA removida: recusado de novo")
        return 0
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
