#!/usr/bin/env python3
"""End-to-end scenarios with the real agent binary, the modem simulator and the local panel.

    ponta_a_ponta.py --cenario NOME --simulador MODEM_SIM [--windows] -- AGENTE [ARGS...]

Exit 0 on success, 77 when the scenario cannot run here (printed reason), 1 on failure.
"""

import datetime
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import (FIM_VINCULO_SEM_SERVICO, ROOT, Pular, checar, esperar,  # noqa: E402
                     id_vinculado, principal)  # noqa: E402



def instante(texto):
    return datetime.datetime.fromisoformat(texto.replace("Z", "+00:00"))


def vincular(agente, painel, em_grupos=False):
    codigo = painel.novo_codigo()
    palavras = [codigo]
    if em_grupos:
        # As read aloud and typed without quotes: "hyj7 kddr 7kmp". A word too many first:
        # refused with the usage before the panel sees the code, which stays good.
        grupos = "".join(ch for ch in codigo if ch.isalnum()).lower()
        palavras = [grupos[0:4], grupos[4:8], grupos[8:12]]
        r = agente.rodar("vincular", *palavras, "COM3", "--painel", painel.url)
        erro = r.stderr.decode()
        checar(r.returncode == 1 and erro.startswith(
            "Error: uso: sms-agent vincular <CÓDIGO> [--chipeira <COM>] [--painel <URL>]\n") and
            'sobrou "COM3" depois do código' in erro, f"palavra a mais: {r.returncode} {erro!r}")
    r = agente.rodar("vincular", *palavras, "--painel", painel.url)
    saida = r.stdout.decode()
    checar(r.returncode == 0, f"vincular saiu com {r.returncode}: {r.stderr.decode()}")
    chipeira_id = id_vinculado(saida)
    checar(chipeira_id is not None, f"saída de vincular: {saida!r}")
    if not agente.windows:
        # No service runs here: the Linux build says how to start one.
        checar(saida.endswith(FIM_VINCULO_SEM_SERVICO + "\n"), f"saída de vincular: {saida!r}")
    checar(agente.credenciais() == ["manual.bin"], f"credenciais: {agente.credenciais()}")
    return chipeira_id


def vincular_e_entregar(c, _args):
    sim = c.simulador(2)
    painel = c.painel()
    agente = c.agente()
    agente.apontar_para(painel.host)
    portas = agente.portas(sim)
    agente.configurar(ports=portas)
    chipeira_id = vincular(agente, painel)

    agente.executar()
    esperar(lambda: (agente.estado() or {}).get("chipeiras") and
            agente.estado()["chipeiras"][0]["nuvem"] == "ok", 60, o_que='"nuvem" "ok"')
    if not agente.windows:
        with open(agente.saida_path, encoding="utf-8") as f:
            primeira = f.readline()
        logs = os.path.join(agente.dados, "logs")
        checar(primeira == f"Log: arquivos diários em {logs} (e uma cópia aqui no terminal). "
               "Ctrl+C para parar.\n", f"primeira linha de executar: {primeira!r}")

    def slots_online():
        doc = painel.chipeira(chipeira_id).get("documento") or {}
        slots = (doc.get("dados") or {}).get("portas") or []
        return len(slots) == 2 and all(s["status"] == "Online" for s in slots) and slots
    slots = esperar(slots_online, 60, o_que="os dois slots Online no painel")
    checar([s["porta"] for s in slots] == portas, f"portas publicadas: {slots}")
    checar(all(s["operadora"] and s["numero"] and s["imsi"] for s in slots), f"slots: {slots}")

    sim.cmd("sms 1 +5511912345678 Seu código de verificação é 482913")
    sim.cmd("sms-ucs2 2 +5511900000000 Olá, ação! 😀")
    sms = esperar(lambda: len(painel.chipeira(chipeira_id)["sms"]) == 2 and
                  painel.chipeira(chipeira_id)["sms"], 60, o_que="os dois SMS no painel")
    por_slot = {d["dados"]["slot"]: d["dados"] for d in sms}
    um, dois = por_slot[1], por_slot[2]
    checar(um["de"] == "+5511912345678", f"remetente: {um}")
    checar(um["texto"] == "Seu código de verificação é 482913", f"texto: {um}")
    checar(um["codigo"] == "482913", f"código: {um}")
    checar(um["porta"] == portas[0], f"porta: {um}")
    checar(dois["texto"] == "Olá, ação! 😀", f"texto UCS2: {dois}")
    checar(dois["codigo"] is None, f"código onde não há: {dois}")
    for d in (um, dois):
        dia = instante(d["expiraEm"]) - instante(d["recebidoEm"])
        checar(dia == datetime.timedelta(days=1), f"expiraEm - recebidoEm = {dia}: {d}")
        checar(d["imsi"] and d["numero"], f"imsi/numero: {d}")
    esperar(lambda: agente.fila() == [], 20, o_que="fila vazia")
    # The queue file goes before the line is written: wait for the line too.
    esperar(lambda: "SMS da Porta1 enviado ao painel" in agente.log(), 20,
            o_que="linha de envio no log")

    r = agente.rodar("status")
    saida = r.stdout.decode()
    # Under Wine the PID is Windows's, not the one Python started.
    checar(r.returncode == 0 and re.match(
        r"Serviço: não instalado\nAgente: rodando em primeiro plano, PID [1-9][0-9]*\n\{", saida),
        f"status: {saida!r}")
    checar('"nuvem": "ok"' in saida, f"status sem nuvem ok: {saida}")


def desvincular_sem_rede(c, _args):
    sim = c.simulador(1)
    painel = c.painel()
    agente = c.agente()
    agente.apontar_para(painel.host)
    portas = agente.portas(sim)
    agente.configurar(ports=portas)
    vincular(agente, painel, em_grupos=True)
    painel.parar()

    r = agente.rodar("desvincular")
    saida = r.stdout.decode()
    checar(r.returncode == 0, f"desvincular saiu com {r.returncode}: {r.stderr.decode()}")
    checar(saida.startswith("Desvinculada neste PC, mas não foi possível tirá-la do painel (") and
           saida.endswith("). Remova pelo painel.\n"), f"saída: {saida!r}")
    checar(agente.credenciais() == [], "a credencial deve sair mesmo sem rede")

    r = agente.rodar("desvincular", "--chipeira", portas[0])
    erro = r.stderr.decode()
    # Said plainly, the OS's own text as the last line.
    linhas = erro.splitlines()
    checar(r.returncode == 1 and linhas[0] == "Error: esta chipeira não está vinculada" and
           linhas[-2] == "Caused by:" and "(os error 2)" in linhas[-1],
           f"segunda vez: {r.returncode} {erro!r}")
    r = agente.rodar("desvincular")
    checar(r.returncode == 1 and r.stderr.decode() == "Error: nenhuma chipeira vinculada ligada\n",
           f"sem escolha: {r.stderr.decode()!r}")


def emulador_auth(c, _args):
    sys.path.insert(0, os.path.join(ROOT, "tools", "firebase-emulator"))
    import emulador
    if not emulador.installed():
        raise Pular("o emulador de Auth não está instalado (tools/firebase-emulator/install.sh)")
    sim = c.simulador(1)
    with emulador.AuthEmulator() as emu:
        painel = c.painel("--auth-emulator")
        agente = c.agente()
        agente.apontar_para(emu.host, painel.host)
        agente.configurar(ports=agente.portas(sim))
        chipeira_id = vincular(agente, painel)
        agente.executar()
        sim.cmd("sms 1 +5511912345678 Código 7788")
        sms = esperar(lambda: painel.chipeira(chipeira_id)["sms"], 60,
                      o_que="SMS no painel com o token do emulador")
        checar(sms[0]["dados"]["codigo"] == "7788", f"sms: {sms}")
        # The state file is written at the end of the cycle that uploaded the SMS.
        esperar(lambda: ((agente.estado() or {}).get("chipeiras") or [{}])[0].get("nuvem") == "ok",
                30, o_que='"nuvem" "ok" no estado.json')
        agente.parar()
    return 0


def dois_agentes(c, _args):
    """One agent per data folder: a second `executar` ends at once with status 1, naming the one
    that runs, and neither publishes nor writes estado.json; status names the running one, and
    once it ends the folder is free again."""
    sim = c.simulador(1)
    painel = c.painel()
    agente = c.agente()
    agente.apontar_para(painel.host)
    agente.configurar(ports=agente.portas(sim))
    chipeira_id = vincular(agente, painel)
    agente.executar()
    esperar(lambda: ((agente.estado() or {}).get("chipeiras") or [{}])[0].get("nuvem") == "ok",
            60, o_que='"nuvem" "ok"')
    pid = agente.proc.pid

    def slot_online():
        doc = painel.chipeira(chipeira_id).get("documento") or {}
        return [s["status"] for s in (doc.get("dados") or {}).get("portas") or []] == ["Online"]
    esperar(slot_online, 60, o_que="o slot Online no painel")
    r = agente.rodar("executar", limite=30)
    erro, saida = r.stderr.decode(), r.stdout.decode()
    checar(r.returncode == 1 and
           erro == f"Error: o agente já está rodando neste PC (executar, PID {pid})\n",
           f"segundo executar: {r.returncode} {erro!r}")
    checar("iniciado" not in saida and "chipeira" not in saida, f"o segundo rodou: {saida!r}")
    r = agente.rodar("status")
    saida = r.stdout.decode()
    checar(r.returncode == 0 and saida.startswith(
        f"Serviço: não instalado\nAgente: rodando em primeiro plano, PID {pid}\n{{"),
        f"status: {saida!r}")
    # vincular takes no part in the lock: it answers for itself (here: already linked).
    r = agente.rodar("vincular", painel.novo_codigo(), "--painel", painel.url)
    erro = r.stderr.decode()
    checar(r.returncode == 1 and "vincula" in erro and "rodando" not in erro,
           f"vincular com o agente rodando: {r.returncode} {erro!r}")
    # The second one published nothing over the first's slot.
    checar(slot_online(), f"slot depois do segundo: {painel.chipeira(chipeira_id)}")

    agente.parar()
    r = agente.rodar("status")
    saida = r.stdout.decode()
    checar(saida.startswith("Serviço: não instalado\n{"), f"status depois: {saida!r}")
    agente.executar(anexar=True)
    esperar(lambda: agente.log().count("agente 1.0.0 iniciado") == 2, 30,
            o_que="o agente de novo depois do primeiro")
    agente.parar()


CENARIOS = {f.__name__: f for f in (vincular_e_entregar, desvincular_sem_rede, emulador_auth,
                                    dois_agentes)}



if __name__ == "__main__":
    sys.exit(principal(CENARIOS))
