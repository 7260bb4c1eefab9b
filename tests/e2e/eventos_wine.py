#!/usr/bin/env python3
"""The service's event log source end to end under Wine: `instalar` registers it with the
installed exe as its message file, the service starts, runs and stops with its event log
calls in place (Wine's event log only accepts them), and `desinstalar` removes the source.

    eventos_wine.py --wine-run WINE_RUN --pasta DIR -- EXE

Exit 0 on success, 77 when Wine is missing, 1 on failure.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import esperar  # noqa: E402
from servico_wine import (DADOS_WIN, PULAR, SERVICO, Windows, checar, esperar_rodando,  # noqa: E402
                          instalar, pasta_limpa, rodar_no_wine, wine_ausente)

CHAVE = r"HKLM\System\CurrentControlSet\Services\EventLog\Application" + "\\" + SERVICO


def valores_da_fonte(w):
    """The source key's values as reg.exe prints them; None when the key is not there."""
    r = w.wine("reg", "query", CHAVE)
    if r.returncode != 0:
        return None
    valores = {}
    for linha in r.stdout.decode("cp850", "replace").splitlines():
        m = re.fullmatch(r"\s+(\S+)\s+(REG_\w+)\s+(.*)", linha.rstrip("\r"))
        if m:
            valores[m.group(1)] = (m.group(2), m.group(3))
    return valores


def cenario(w):
    checar(valores_da_fonte(w) is None, "a fonte de eventos já existe antes de instalar")
    instalar(w)
    esperar_rodando(w)
    valores = valores_da_fonte(w)
    checar(valores == {"EventMessageFile": ("REG_EXPAND_SZ", f"{DADOS_WIN}\\sms-agent.exe"),
                       "TypesSupported": ("REG_DWORD", "0x7")},
           f"fonte de eventos depois de instalar: {valores}")

    # Started, reported its start, keeps running; stopped, reports the stop and ends clean.
    esperar(w.estado_json, 60, o_que="estado.json escrito pelo serviço")
    checar(w.estado_servico() == "RUNNING", f"serviço: {w.estado_servico()}")
    r = w.wine("sc", "stop", SERVICO)
    checar(r.returncode == 0, f"sc stop: {r.stdout!r}")
    esperar(lambda: w.estado_servico() == "STOPPED", 20, 0.3, "o serviço parar")
    esperar(lambda: "serviço parado pelo Windows" in w.log(), 10,
            o_que='"serviço parado pelo Windows" no log')
    checar("encerrado com erro" not in w.log(), f"erro no log: {w.log()[-2000:]}")

    rc, _, erro = w.agente("desinstalar")
    checar(rc == 0, f"desinstalar saiu com {rc}: {erro}")
    checar(valores_da_fonte(w) is None, "a fonte de eventos ficou depois de desinstalar")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wine-run", required=True)
    p.add_argument("--pasta", required=True)
    p.add_argument("exe")
    args = p.parse_args()
    if wine_ausente():
        return PULAR
    pasta = pasta_limpa(args.pasta)
    return rodar_no_wine("eventos", pasta,
                         lambda: Windows(os.path.abspath(args.wine_run), args.exe, pasta),
                         lambda w: cenario(w))


if __name__ == "__main__":
    sys.exit(main())
