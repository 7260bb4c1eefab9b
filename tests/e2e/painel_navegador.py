#!/usr/bin/env python3
"""The local panel's page in a real browser, end to end: headless Chromium (tools/navegador)
opens the page and generates a linking code by clicking; the real agent links with that code
and runs against the modem simulator; the page then shows the chipeira's slot table and the
SMS that the simulator delivered.

    painel_navegador.py --simulador MODEM_SIM [--captura F.png] -- AGENTE [ARGS...]

Exit 0 on success, 77 when node, playwright-core (tools/navegador/install.sh) or chromium is
missing, 1 on failure.
"""

import argparse
import os
import queue
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import Cenario, Falhou, ROOT, esperar, terminar  # noqa: E402

PULAR = 77
PASTA = os.path.join(ROOT, "tools", "navegador")
TEXTO = "Seu código de acesso é 731904"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--simulador", required=True)
    p.add_argument("--captura")
    p.add_argument("agente", nargs="+")
    args = p.parse_args()
    faltando = [o for o, ok in (
        ("node", shutil.which("node")),
        ("playwright-core (tools/navegador/install.sh)",
         os.path.exists(os.path.join(PASTA, "node_modules", "playwright-core", "package.json"))),
        ("chromium", shutil.which("chromium") or shutil.which("chromium-browser")),
        ("simulador", os.path.exists(args.simulador))) if not ok]
    if faltando:
        print("não roda aqui, falta: " + ", ".join(faltando))
        return PULAR
    try:
        with Cenario(args.agente, args.simulador) as c:
            sim = c.simulador(2)
            painel = c.painel()
            agente = c.agente()
            agente.apontar_para(painel.host)
            agente.configurar(ports=agente.portas(sim))

            comando = ["node", os.path.join(PASTA, "pagina_painel.mjs"), "--url", painel.url,
                       "--sms", TEXTO, "--slots", "2"]
            if args.captura:
                os.makedirs(os.path.dirname(os.path.abspath(args.captura)), exist_ok=True)
                comando += ["--captura", args.captura]
            log = open(os.path.join(c.pasta, "navegador.log"), "wb")
            nav = subprocess.Popen(comando, cwd=PASTA, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=log)
            linhas = queue.Queue()
            threading.Thread(target=lambda: [linhas.put(l.decode().strip()) for l in nav.stdout],
                             daemon=True).start()
            try:
                def proxima(limite, o_que):
                    try:
                        return linhas.get(timeout=limite)
                    except queue.Empty:
                        raise Falhou(f"o navegador não mostrou {o_que} em {limite} s")

                linha = proxima(60, "o código gerado pelo clique")
                if not linha.startswith("CODIGO "):
                    raise Falhou(f"navegador: {linha!r}")
                codigo = linha.split(" ", 1)[1]
                r = agente.rodar("vincular", codigo, "--painel", painel.url)
                if r.returncode != 0:
                    raise Falhou(f"vincular com o código da página: {r.stderr.decode()!r}")
                agente.executar()
                esperar(lambda: (agente.estado() or {}).get("chipeiras") and
                        agente.estado()["chipeiras"][0]["nuvem"] == "ok", 60,
                        o_que='"nuvem" "ok"')
                sim.cmd(f"sms 1 +5511987654321 {TEXTO}")
                for esperado in ("SLOTS ok", "SMS ok", "OK"):
                    linha = proxima(100, esperado)
                    if linha != esperado:
                        raise Falhou(f"navegador: {linha!r}, esperava {esperado!r}")
                if nav.wait(30) != 0:
                    raise Falhou(f"o navegador saiu com {nav.returncode}")
            finally:
                terminar(nav)
                log.close()
                with open(os.path.join(c.pasta, "navegador.log"), "rb") as f:
                    texto = f.read().decode("utf-8", "replace").strip()
                if texto:
                    print("--- navegador.log ---\n" + texto[-4000:])
            print("página: código gerado pelo clique, slots e SMS vistos no Chromium")
        return 0
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
