#!/usr/bin/env python3
"""Module families end to end: the real agent, the local panel and one simulator whose modules
each play a family (docs/modulos.md) with one quirk. All scenarios of a family run at once, one
module each, on one agent; each ends with every SMS on the panel exactly once, with its exact
text, on its own slot, and the slot Online.

    modulos.py --cenario FAMILIA --simulador MODEM_SIM [--windows] -- AGENTE [ARGS...]

Exit 0 on success, 77 when the scenario cannot run here (printed reason), 1 on failure.
"""

import collections
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import checar, esperar, principal  # noqa: E402
import falhas as f  # noqa: E402


def comandos(sim, n):
    return [x for _, x in f.log_do_simulador(sim, n)]


def ha_aviso(agente, texto):
    return lambda: texto in agente.log()


class Linha:
    """One scenario on one module: control lines before the agent starts (`{n}` is the
    module), what happens once every slot is Online, the texts that must reach the panel, and a
    check at the end."""

    def __init__(self, nome, antes=(), durante=None, textos=(), depois=None, sobra=False):
        self.nome = nome
        self.antes = antes
        self.durante = durante
        self.textos = list(textos)
        self.depois = depois
        self.sobra = sobra  # messages the agent must leave on the SIM (the user's outgoing)


def sms(texto, remetente="+5511960000001"):
    escapado = texto.replace("\\", "\\\\").replace("\n", "\\n")
    return lambda sim, n, agente: sim.cmd(f"sms {n} {remetente} {escapado}")


def apagar_falha(sim, n, agente):
    esperar(lambda: len(f.mensagens_no_chip(sim, n)) == 1, 20, o_que="os outros apagados")
    esperar(ha_aviso(agente, "não pôde ser apagado"), 10, o_que="o aviso do índice")
    sim.cmd(f"clear-faults {n}")


def chip_cheio(sim, n, agente):
    sim.cmd(f"sms {n} +5511960000009 esperou vaga 191919")
    checar(sim.cmd(f"rede {n}").strip() == "ok 1", "a rede devia guardar o SMS")
    esperar(lambda: "memória do chip cheia" in (f.porta(agente, n).get("erro") or ""), 20,
            o_que="erro de memória cheia na porta")
    sim.cmd(f"apagar {n} 1")


def reinicio(sim, n, agente):
    sim.cmd(f"restart {n}")
    esperar(ha_aviso(agente, "módulo reiniciado"), 15, o_que="o reinício notado")
    sim.cmd(f"sms {n} +5511960000010 depois do reinicio 202122")


def conta(sim, n, prefixo):
    return sum(1 for x in comandos(sim, n) if x.startswith(prefixo))


FAMILIAS = {
    "padrao": [
        Linha("basico", [r"store {n} +5511960000002 guardada antes 101010"],
              sms("nova 202020"), ["guardada antes 101010", "nova 202020"],
              lambda sim, n, a: checar(conta(sim, n, "AT+CNMI=2,1,0,0,0") >= 1, "CNMI")),
        Linha("cnmi_recusado", ["fault {n} AT+CNMI=2 -1 +CMS ERROR: 303"],
              sms("so na consulta 333444"), ["so na consulta 333444"],
              lambda sim, n, a: checar("não aceitou AT+CNMI" in (f.porta(a, n).get("erro") or ""),
                                       f"erro: {f.porta(a, n)}")),
        Linha("indice_que_nao_apaga",
              ["store {n} +5511960000003 apagar 1", "store {n} +5511960000003 apagar 2",
               "fault {n} AT+CMGD=1 -1 +CMS ERROR: 321"],
              apagar_falha, ["apagar 1", "apagar 2"]),
    ],
    "wavecom": [
        Linha("duas_memorias", ["store {n} +5511960000004 duas memorias 404040"],
              sms("depois 505050"), ["duas memorias 404040", "depois 505050"],
              lambda sim, n, a: checar('AT+CPMS="SM","SM"' in comandos(sim, n), "CPMS")),
        Linha("reinicio_silencioso", [], reinicio, ["depois do reinicio 202122"]),
    ],
    "simcom": [
        Linha("so_cr", ["so-cr {n} on"], sms("fim de linha CR 999000"),
              ["fim de linha CR 999000"]),
        Linha("pdu_danificado_uma_vez", ["danificar {n} AT+CMGR 1"], sms("Seu código é 4821"),
              ["Seu código é 4821"]),
        Linha("cmt_sem_cnma", [],
              lambda sim, n, a: sim.cmd(f"sms-cmt {n} +5511960000005 direto sem confirmar 181818"),
              ["direto sem confirmar 181818"],
              lambda sim, n, a: checar(conta(sim, n, "AT+CNMA") == 0, "AT+CNMA sem serviço 1")),
    ],
    "simcom3g": [
        Linha("sem_modo_2", [], sms("modo um 303030"), ["modo um 303030"],
              lambda sim, n, a: checar("AT+CNMI=1,1,0,0,0" in comandos(sim, n), "CNMI modo 1")),
    ],
    "quectel": [
        Linha("primeira_resposta_tardia", ["arranque {n} 4500"], sms("acordou tarde 121212"),
              ["acordou tarde 121212"]),
        Linha("linha_entre_cabecalho_e_pdu",
              ["inject {n} AT+CMGL after-header -1 +QIND: \"csq\",20,99",
               "inject {n} AT+CMGR after-header -1 VENDOR THING 7",
               "store {n} +5511960000006 listada 131313"],
              sms("lida 141414"), ["listada 131313", "lida 141414"]),
    ],
    "huawei": [
        Linha("cmt_com_cnma", [],
              lambda sim, n, a: sim.cmd(f"sms-cmt {n} +5511960000007 direto classe 0 171717"),
              ["direto classe 0 171717"],
              lambda sim, n, a: checar(conta(sim, n, "AT+CNMA") == 1, "um AT+CNMA")),
        Linha("pdu_sem_smsc", ["sem-smsc {n} on", "store {n} +5511960000008 sem centro 151515"],
              sms("Olá, sem SMSC 161616"), ["sem centro 151515", "Olá, sem SMSC 161616"]),
        Linha("chip_cheio_de_enviadas",
              ["capacidade {n} 3", "store-sent {n} +5511900000001 rascunho 1",
               "store-sent {n} +5511900000002 rascunho 2",
               "store-sent {n} +5511900000003 rascunho 3"],
              chip_cheio, ["esperou vaga 191919"],
              lambda sim, n, a: esperar(lambda: not f.porta(a, n).get("erro"), 20,
                                        o_que="erro limpo depois de liberar espaço"),
              sobra=True),
    ],
    "cinterion": [
        Linha("bfr_1", [], sms("Código: 4821"), ["Código: 4821"],
              lambda sim, n, a: checar("AT+CNMI=2,1,0,0,1" in comandos(sim, n), "bfr 1")),
        Linha("atv0_salvo", ["v0 {n} on"], sms("numerico 777888"), ["numerico 777888"]),
    ],
}


def rodar_familia(nome):
    linhas = FAMILIAS[nome]

    def cenario(c, args):
        sim, painel, agente, chipeira_id, _ = f.preparar(c, len(linhas))
        for n, linha in enumerate(linhas, start=1):
            sim.cmd(f"familia {n} {nome}")
            for comando in linha.antes:
                sim.cmd(comando.format(n=n))
        f.iniciar(agente, len(linhas))
        for n, linha in enumerate(linhas, start=1):
            if linha.durante:
                linha.durante(sim, n, agente)
        esperados = [t for linha in linhas for t in linha.textos]
        f.esperar_textos(painel, chipeira_id, esperados, 40)
        # Two more polls (2 s each) and a cloud cycle: nothing arrives twice.
        time.sleep(5)
        docs = f.sms_no_painel(painel, chipeira_id)
        contagem = collections.Counter((d["slot"], d["texto"]) for d in docs)
        for n, linha in enumerate(linhas, start=1):
            for texto in linha.textos:
                checar(contagem[(n, texto)] == 1,
                       f"{linha.nome}: {texto!r} {contagem[(n, texto)]} vezes no slot {n}")
            if not linha.sobra:
                checar(not f.mensagens_no_chip(sim, n),
                       f"{linha.nome}: ficou no chip: {f.mensagens_no_chip(sim, n)}")
            if linha.depois:
                linha.depois(sim, n, agente)
            checar(f.porta(agente, n).get("status") == "Online",
                   f"{linha.nome}: porta {f.porta(agente, n)}")
        checar(len(docs) == len(esperados), f"documentos a mais: {[d['texto'] for d in docs]}")
        checar("não pôde ser decodificado" not in agente.log(), "SMS como hexadecimal")
        f.vivo(agente)

    cenario.__name__ = nome
    return cenario


CENARIOS = {nome: rodar_familia(nome) for nome in FAMILIAS}


if __name__ == "__main__":
    sys.exit(principal(CENARIOS))
