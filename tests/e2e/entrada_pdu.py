#!/usr/bin/env python3
"""The SMS intake end to end in PDU mode: the real agent, the modem simulator's ptys and the
local panel. Each scenario is one fault the text-mode intake had, shown gone.

    entrada_pdu.py --cenario NOME --simulador MODEM_SIM [--windows] -- AGENTE [ARGS...]

Exit 0 on success, 77 when the scenario cannot run here (printed reason), 1 on failure.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import checar, esperar, principal  # noqa: E402
import falhas as f  # noqa: E402



def docs_por_texto(painel, chipeira_id):
    return {d["texto"]: d for d in f.sms_no_painel(painel, chipeira_id)}


def chip_vazio(sim, limite=20):
    esperar(lambda: not f.mensagens_no_chip(sim, 1), limite, o_que="chip vazio")


def textos_intactos(c, args):
    """Lines that are exactly OK or ERROR, or start with +CMS ERROR, blank lines, leading
    blanks, R$ and é: every text arrives exactly as sent. A stored SMS with an ERROR line used
    to make every full read fail (initialisation looped for ever)."""
    sim, painel, agente, chipeira_id, _ = f.preparar(c, 1)
    sim.cmd(r"store 1 +5511911110001 Linha um\nERROR\nlinha tres 8080")
    f.iniciar(agente, 1)
    casos = [
        ("sms", "Responda\nOK\npara confirmar. Codigo 4821", "4821"),
        ("sms", "Aviso\n+CMS ERROR: 500\nsenha 7788", "7788"),
        ("sms-gsm", "Compra R$ 123456 aprovada. Café é bom {€} @ $", None),
        ("sms", "  Telegram code: 51234\n\nYou can log in with it.", "51234"),
        ("sms-ucs2", "Olá! Seu código é 4821 😀", "4821"),
    ]
    for comando, texto, _ in casos:
        escapado = texto.replace("\\", "\\\\").replace("\n", "\\n")
        sim.cmd(f"{comando} 1 +5511911110002 {escapado}")
    esperados = {"Linha um\nERROR\nlinha tres 8080": None}
    esperados.update({t: codigo for _, t, codigo in casos})
    f.esperar_textos(painel, chipeira_id, list(esperados), 30)
    docs = docs_por_texto(painel, chipeira_id)
    for texto, codigo in esperados.items():
        checar(docs[texto].get("codigo") == codigo, f"código de {texto!r}: {docs[texto]}")
    checar(docs["Responda\nOK\npara confirmar. Codigo 4821"]["de"] == "+5511911110002", "de")
    checar(docs["Responda\nOK\npara confirmar. Codigo 4821"]["data"] == "24/05/01,12:34:56-12",
           "data")
    checar(len(f.sms_no_painel(painel, chipeira_id)) == len(esperados), "documentos a mais")
    chip_vazio(sim)
    checar(f.porta(agente, 1).get("status") == "Online", "porta")
    checar(not f.avisos(agente), f"avisos: {f.avisos(agente)}")
    f.vivo(agente)


def longo_em_partes(c, args):
    """A long SMS arrives as one document with the code of its middle part, its parts out of
    order; another one waits (on disk) for the part that is missing and is whole once it comes."""
    sim, painel, agente, chipeira_id, _ = f.preparar(c, 1)
    f.iniciar(agente, 1)
    longo = "A" * 150 + " codigo de acesso 739164 " + "B" * 150 + " fim"
    sim.cmd(f"sms-long 1 +5511922220001 ref8 2,1,3 {longo}")
    f.esperar_textos(painel, chipeira_id, [longo], 30, "SMS longo")
    doc = docs_por_texto(painel, chipeira_id)[longo]
    checar(doc.get("codigo") == "739164", f"código: {doc}")
    checar(doc["de"] == "+5511922220001", f"de: {doc}")

    outro = "Parte um do texto comprido, " * 2 + "senha 5566 " + "e o resto dele, " * 6 + "fim"
    # UCS2, 67 characters a part: three parts; part 2 first left out.
    sim.cmd(f"sms-long-ucs2 1 +5511922220002 ref16:4000 3,1 {outro}")
    partes = os.path.join(agente.dados, "fila", "partes")
    esperar(lambda: os.path.isdir(partes) and len(os.listdir(partes)) == 2, 20,
            o_que="as duas partes no disco")
    chip_vazio(sim)  # on disk, so off the SIM
    time.sleep(2)
    checar(len(f.sms_no_painel(painel, chipeira_id)) == 1,
           f"partes soltas no painel: {list(docs_por_texto(painel, chipeira_id))}")
    sim.cmd(f"sms-long-ucs2 1 +5511922220002 ref16:4000 2 {outro}")
    f.esperar_textos(painel, chipeira_id, [outro], 30, "SMS longo completado")
    checar(docs_por_texto(painel, chipeira_id)[outro].get("codigo") == "5566", "código do outro")
    esperar(lambda: not os.listdir(partes), 10, o_que="pasta de partes vazia")
    checar(len(f.sms_no_painel(painel, chipeira_id)) == 2, "documentos a mais")
    f.vivo(agente)


def resposta_atrasada(c, args):
    """AT+CMGR answers after its time limit: the late answer is never taken for the next
    command's (it was: message 1 queued as message 2, then 2 deleted unread)."""
    sim, painel, agente, chipeira_id, _ = f.preparar(c, 1)
    f.iniciar(agente, 1)
    sim.cmd("late 1 AT+CMGR= 9500")  # the agent waits 8 s
    sim.cmd("sms 1 +5511933330001 primeira mensagem 111111")
    esperar(lambda: "timeout: AT+CMGR=" in agente.log(), 30, o_que="o time-out do AT+CMGR")
    sim.cmd("sms 1 +5511933330002 segunda mensagem 222222")
    textos = ["primeira mensagem 111111", "segunda mensagem 222222"]
    f.esperar_textos(painel, chipeira_id, textos, 60)
    chip_vazio(sim)
    time.sleep(1)
    docs = f.sms_no_painel(painel, chipeira_id)
    checar(sorted(d["texto"] for d in docs) == textos, f"documentos: {docs}")
    por_texto = docs_por_texto(painel, chipeira_id)
    checar(por_texto[textos[0]]["de"] == "+5511933330001" and
           por_texto[textos[1]]["de"] == "+5511933330002", f"remetentes: {docs}")
    # The channel's own resynchronisation kept the answers apart: no reinitialisation (a
    # misread answer taken for a SIM swap) had to recover the messages with a full read.
    checar("reinicializando" not in agente.log(), "reinicialização depois do time-out")
    inicios = sum(1 for _, x in f.log_do_simulador(sim, 1) if x == "ATE0")
    checar(inicios == 1, f"{inicios} inicializações do módulo")
    checar(f.porta(agente, 1).get("status") == "Online", "porta")
    f.vivo(agente)


def reinicio_do_modulo(c, args):
    """The module restarts by itself and comes back in text mode without +CMTI: the agent
    notices (its start-up lines, or the mode found wrong at the next poll) and initialises it
    again; SMS keep arriving as text, never as raw PDU hex."""
    sim, painel, agente, chipeira_id, _ = f.preparar(c, 1)
    f.iniciar(agente, 1)
    textos = []
    for i, comando in enumerate(("restart 1", "restart 1 quiet")):
        desde = len(agente.log())
        sim.cmd(comando)
        esperar(lambda: "módulo reiniciado, reinicializando" in agente.log()[desde:], 15,
                o_que=f"o reinício notado ({comando})")
        esperar(lambda: sim.cmd("mode 1").strip() == "ok 0", 15, o_que="o modo PDU de volta")
        texto = f"depois do reinicio {i} codigo 5{i}5{i}5{i}"
        sim.cmd(f"sms 1 +5511944440001 {texto}")
        textos.append(texto)
        f.esperar_textos(painel, chipeira_id, textos, 30)
    checar(sorted(docs_por_texto(painel, chipeira_id)) == sorted(textos),
           f"documentos: {list(docs_por_texto(painel, chipeira_id))}")
    checar(f.porta(agente, 1).get("status") == "Online", "porta")
    f.vivo(agente)


def cmgd_falha(c, args):
    """AT+CMGD fails three times: the SMS is read again at each poll and still makes one panel
    document (it made one more at every poll, for ever)."""
    sim, painel, agente, chipeira_id, _ = f.preparar(c, 1)
    f.iniciar(agente, 1)
    n = sum(1 for _, x in f.log_do_simulador(sim, 1) if x.startswith("AT+CMGD="))
    sim.cmd("fault 1 AT+CMGD= 3 +CMS ERROR: 500")
    sim.cmd("sms 1 +5511955550001 apagar falhou 909090")
    esperar(lambda: sum(1 for _, x in f.log_do_simulador(sim, 1)
                        if x.startswith("AT+CMGD=")) >= n + 4, 40, o_que="quatro AT+CMGD")
    chip_vazio(sim)
    f.esperar_textos(painel, chipeira_id, ["apagar falhou 909090"], 20)
    time.sleep(3)  # a copy would reach the panel within one cloud cycle
    checar(len(f.sms_no_painel(painel, chipeira_id)) == 1,
           f"documentos: {f.sms_no_painel(painel, chipeira_id)}")
    checar(not agente.fila(), f"fila: {agente.fila()}")
    f.vivo(agente)


CENARIOS = {g.__name__: g for g in (
    textos_intactos, longo_em_partes, resposta_atrasada, reinicio_do_modulo, cmgd_falha)}



if __name__ == "__main__":
    sys.exit(principal(CENARIOS))
