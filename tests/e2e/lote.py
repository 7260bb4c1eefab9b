#!/usr/bin/env python3
"""Batched delivery with the real agent and the local panel: the agent is killed with SIGKILL
while a batch of SMS is on its way (the panel stores it, the agent never hears back); the next
run delivers the rest, and every SMS ends in the panel exactly once.

    lote.py --simulador MODEM_SIM -- AGENTE [ARGS...]

Exit 0 on success, 77 when the scenario cannot run here, 1 on failure.
"""

import collections
import datetime
import json
import os
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import checar, esperar, principal  # noqa: E402
from falhas import iniciar, preparar, relatar, requisicoes, sms_no_painel  # noqa: E402

TOTAL = 1200


def escrever_fila(agente, total, chave):
    """SMS already in the queue, in its own file format (as the intake writes them)."""
    pasta = os.path.join(agente.dados, "fila")
    os.makedirs(pasta, exist_ok=True)
    agora = datetime.datetime.now(datetime.timezone.utc)
    textos = []
    for i in range(total):
        sid = uuid.uuid4().hex
        texto = f"lote {i:04d} de {total}"
        registro = {
            "id": sid, "chipeira": chave, "slot": 1, "porta": "COM1", "imsi": None,
            "numero": None, "de": "+5511970000001", "data": None, "texto": texto,
            "codigo": None,
            "recebidoEm": agora.strftime("%Y-%m-%dT%H:%M:%S.") + f"{agora.microsecond // 1000:03d}Z",
        }
        # Distinct names in arrival order: a running counter stands in for the milliseconds.
        nome = f"20260101{i // 1000:02d}{i % 1000:07d}_{sid}.json"
        with open(os.path.join(pasta, nome + ".tmp"), "w", encoding="utf-8") as f:
            f.write(json.dumps(registro, ensure_ascii=False, separators=(",", ":")))
        os.replace(os.path.join(pasta, nome + ".tmp"), os.path.join(pasta, nome))
        textos.append(texto)
    return textos


def queda_no_lote(c, args):
    sim, painel, agente, chipeira_id, _ = preparar(c, 1)
    iniciar(agente, 1)
    agente.matar()
    chave = agente.estado()["chipeiras"][0]["chave"]
    textos = escrever_fila(agente, TOTAL, chave)
    # Each batch is held by the panel for a while before it is applied: the kill lands inside.
    painel.controle("POST", "falhas", {"prefixo": "/v1/", "metodo": "POST",
                                       "atrasoSegundos": 1.5, "vezes": -1})
    inicio = time.time()
    agente.executar(anexar=True)
    lote = esperar(lambda: [r for r in requisicoes(painel, desde_t=inicio, prefixo="/v1/")
                            if r["caminho"].endswith(":batchWrite")], 60,
                   o_que="um batchWrite a caminho")
    time.sleep(0.5)
    agente.matar()
    t_queda = time.time()
    # The panel applies the batch after its delay although nobody reads the answer.
    esperar(lambda: len(sms_no_painel(painel, chipeira_id)) > 0, 10,
            o_que="o lote interrompido gravado no painel")
    no_painel_na_queda = len(sms_no_painel(painel, chipeira_id))
    na_fila = len(agente.fila())
    checar(na_fila == TOTAL, f"a fila perdeu SMS com a queda: {na_fila} de {TOTAL}")
    painel.controle("DELETE", "falhas")
    agente.executar(anexar=True)
    esperar(lambda: agente.fila() == [], 60, o_que="fila vazia depois da volta")

    docs = sms_no_painel(painel, chipeira_id)
    contagem = collections.Counter(d["texto"] for d in docs)
    perdidos = set(textos) - set(contagem)
    duplicados = {t: n for t, n in contagem.items() if n > 1}
    checar(not perdidos, f"{len(perdidos)} SMS perdidos: {sorted(perdidos)[:5]}")
    checar(not duplicados, f"SMS duplicados: {list(duplicados.items())[:5]}")
    checar(len(docs) == TOTAL, f"{len(docs)} documentos no painel, esperados {TOTAL}")
    depois = requisicoes(painel, desde_t=t_queda, prefixo="/v1/")
    lotes = sum(1 for r in depois if r["caminho"].endswith(":batchWrite"))
    # The retried creates meet the stored SMS (the rules refuse an update): one batchGet per
    # batch finds them stored.
    leituras = sum(1 for r in depois if r["caminho"].endswith(":batchGet"))
    checar(leituras >= 1, f"nenhuma leitura de conferência para {no_painel_na_queda} SMS já "
                          "gravados antes da queda")
    checar(not os.path.isdir(os.path.join(agente.dados, "fila", "recusadas")),
           "nenhum SMS deveria ir para recusadas")
    relatar(sms=TOTAL, gravados_no_lote_interrompido=no_painel_na_queda, lotes_depois=lotes,
            leituras_de_conferencia=leituras, perdidos=len(perdidos),
            duplicados=len(duplicados), segundos=round(time.time() - inicio))



if __name__ == "__main__":
    sys.exit(principal({"queda_no_lote": queda_no_lote}))
