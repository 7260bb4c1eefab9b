#!/usr/bin/env python3
"""`vincular` against itself and bad input, with the real agent and the local panel.

    vinculo_seguro.py [--windows] [--rodadas N] -- AGENTE [ARGS...]

- Two `vincular` of one chipeira started together, N rounds, each with its own code: each round
  exactly one links and prints its chipeiraId, the other is refused with the "already linked"
  text and its code stays unused in the panel; `desvincular` then removes, from the panel, the
  winner's chipeira: the credential on disk is the winner's.
- A code that is not UTF-8 is "Error: ..." with exit 1.
- An emulator variable naming another computer is refused before the code is spent.
Exit 0 on success, 1 on failure.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import Cenario, Falhou, checar, id_vinculado  # noqa: E402

JA_VINCULADA = "Error: esta chipeira já está vinculada: desvincule antes de usar outro código\n"


def novo(painel):
    c = painel.controle("POST", "codigos", {})
    return c["formatado"], c["chipeiraId"]


def situacao(painel, formatado):
    return {c["formatado"]: c["situacao"]
            for c in painel.controle("GET", "codigos")["codigos"]}[formatado]


def rodada(agente, painel, porta, n):
    codigos = [novo(painel), novo(painel)]
    # --chipeira: the choice does not skip a linked chipeira, so the loser always meets the
    # link check itself (without it, a loser that starts late finds no unlinked chipeira).
    procs = [subprocess.Popen(agente.comando + ["vincular", cod, "--chipeira", porta,
                                                "--painel", painel.url],
                              env=agente.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) for cod, _ in codigos]
    saidas = [(p.wait(120), *[s.decode("utf-8", "replace") for s in p.communicate()])
              for p in procs]
    ok = [i for i, (rc, _, _) in enumerate(saidas) if rc == 0]
    checar(len(ok) == 1, f"rodada {n}: esperava um sucesso: {saidas}")
    vencedor, perdedor = ok[0], 1 - ok[0]
    rc, saida, _ = saidas[vencedor]
    checar(id_vinculado(saida) == codigos[vencedor][1],
           f"rodada {n}: saída do vencedor {saida!r}, esperava {codigos[vencedor][1]}")
    rc, saida, erro = saidas[perdedor]
    checar(rc == 1 and saida == "" and erro == JA_VINCULADA,
           f"rodada {n}: perdedor saiu com {rc}: {erro!r}")
    checar(situacao(painel, codigos[perdedor][0]) == "valido",
           f"rodada {n}: o perdedor gastou o código")
    checar(situacao(painel, codigos[vencedor][0]) == "usado", f"rodada {n}: código do vencedor")
    checar(agente.credenciais() == ["manual.bin"], f"rodada {n}: {agente.credenciais()}")
    restos = sorted(os.listdir(os.path.join(agente.dados, "credenciais")))
    checar(restos == ["manual.bin"], f"rodada {n}: sobrou na pasta: {restos}")

    # The credential on disk is the winner's: unlinking with it deletes the winner's chipeira.
    painel.controle("DELETE", "requisicoes")
    r = agente.rodar("desvincular")
    checar(r.returncode == 0, f"rodada {n}: desvincular: {r.stderr.decode(errors='replace')}")
    apagados = [v["caminho"] for v in painel.controle("GET", "requisicoes")["requisicoes"]
                if v["metodo"] == "DELETE"]
    checar(any(c.endswith("/chipeiras/" + codigos[vencedor][1]) for c in apagados),
           f"rodada {n}: a credencial gravada não é a do vencedor: {apagados}")
    checar(agente.credenciais() == [], f"rodada {n}: sobrou credencial")


def codigo_invalido(agente, painel):
    r = agente.rodar("vincular", b"AB\xffCD", "--painel", painel.url)
    erro = r.stderr.decode("utf-8", "replace")
    checar(r.returncode == 1 and erro.startswith("Error: ") and "terminate" not in erro and
           "json" not in erro.lower(), f"código não UTF-8: {r.returncode} {erro!r}")
    checar(agente.credenciais() == [], "credencial com código inválido")
    return erro


def emulador_de_fora(agente, painel):
    codigo, _ = novo(painel)
    antes = dict(agente.env)
    agente.env["FIREBASE_AUTH_EMULATOR_HOST"] = "auth.example:9099"
    try:
        r = agente.rodar("vincular", codigo, "--painel", painel.url)
    finally:
        agente.env = antes
    erro = r.stderr.decode("utf-8", "replace")
    checar(r.returncode == 1 and
           erro.startswith("Error: FIREBASE_AUTH_EMULATOR_HOST=auth.example:9099 recusado: "),
           f"variável de fora aceita: {r.returncode} {erro!r}")
    checar(situacao(painel, codigo) == "valido", "o código foi gasto")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--windows", action="store_true")
    p.add_argument("--rodadas", type=int, default=8)
    p.add_argument("agente", nargs="+")
    args = p.parse_args()
    try:
        with Cenario(args.agente, windows=args.windows) as c:
            painel = c.painel()
            agente = c.agente()
            agente.apontar_para(painel.host)
            # A slow sign-in keeps the winner between its check and its save long enough for the
            # other to pass its own check, as a slow network would: without the lock both link.
            painel.controle("POST", "falhas", {"prefixo": "/identitytoolkit.googleapis.com/",
                                               "vezes": -1, "atrasoSegundos": 0.3})
            porta = "COM11" if args.windows else "/dev/null"
            agente.configurar(ports=[porta])
            for n in range(args.rodadas):
                rodada(agente, painel, porta, n)
            print(f"{args.rodadas} rodadas: um vinculado, o outro recusado sem gastar o código")
            print("código não UTF-8:", codigo_invalido(agente, painel).strip())
            emulador_de_fora(agente, painel)
        return 0
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
