#!/usr/bin/env python3
"""The Linux build on a machine without systemd: instalar, desinstalar and servico are
refused with a pointer to `executar` and touch nothing; remover still unlinks and deletes the
local data. Skipped (77) where systemd runs: there `instalar` would install for real.

    servico_substituto.py --pasta DIR -- SMS_AGENT

Exit 0 on success, 1 on failure.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import Falhou, Painel, checar  # noqa: E402

SEM_SERVICO = ("Error: o systemd não está rodando neste sistema: rode o agente com "
               "`sms-agent executar`\n")
MODO_SERVICO = ("Error: este modo é iniciado pelo systemd; use `sms-agent executar` no "
                "terminal\n\nCaused by:\n    NOTIFY_SOCKET ausente: o processo não foi "
                "iniciado pelo systemd\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("agente")
    args = p.parse_args()
    if os.path.isdir("/run/systemd/system"):
        print("systemd roda nesta máquina: instalar instalaria de verdade (pulado)")
        return 77
    pasta = os.path.abspath(args.pasta)
    shutil.rmtree(pasta, ignore_errors=True)
    os.makedirs(pasta)
    raiz = os.path.join(pasta, "ProgramData")
    dados = os.path.join(raiz, "SmsOlvan")
    env = {**os.environ, "ProgramData": raiz, "NO_COLOR": "1"}

    def rodar(*a):
        r = subprocess.run([args.agente, *a], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    painel = None
    try:
        for comando, esperado in (("instalar", SEM_SERVICO), ("desinstalar", SEM_SERVICO),
                                  ("servico", MODO_SERVICO)):
            rc, saida, erro = rodar(comando)
            checar((rc, saida, erro) == (1, "", esperado), f"{comando}: {rc} {saida!r} {erro!r}")
        checar(not os.path.exists(os.path.join(dados, "sms-agent.exe")),
               "instalar copiou o executável")

        # One linked chipeira (the fixed-port one), then the panel goes away.
        painel = Painel(pasta)
        env["FIREBASE_AUTH_EMULATOR_HOST"] = env["FIRESTORE_EMULATOR_HOST"] = painel.host
        os.makedirs(dados, exist_ok=True)
        with open(os.path.join(dados, "config.json"), "w") as f:
            json.dump({"ports": ["/dev/ttyUSB-inexistente"]}, f)
        rc, saida, erro = rodar("vincular", painel.novo_codigo(), "--painel", painel.url)
        checar(rc == 0, f"vincular: {rc} {erro}")
        for nome in ("fila", "logs"):
            os.makedirs(os.path.join(dados, nome), exist_ok=True)
        with open(os.path.join(dados, "estado.json"), "w") as f:
            f.write("{}")
        painel.parar()
        painel = None

        rc, saida, erro = rodar("remover")
        checar(rc == 0, f"remover: {rc} {erro}")
        checar(saida == "Agente removido deste PC, mas 1 chipeira(s) não saíram do painel (sem "
               "internet?). Remova pelo painel.\n", f"remover: {saida!r}")
        sobrou = [n for n in ("credenciais", "fila", "logs", "estado.json", "config.json")
                  if os.path.exists(os.path.join(dados, n))]
        checar(sobrou == [], f"sobrou: {sobrou}")
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    finally:
        if painel is not None:
            painel.parar()
    shutil.rmtree(pasta, ignore_errors=True)
    print("substituto: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
