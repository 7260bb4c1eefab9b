#!/usr/bin/env python3
"""A queue backlog drained by the real agent: N SMS already queued for a linked chipeira when
`sms-agent executar` starts, the local panel answering every API request after --latencia
seconds; time from the agent's start to an empty queue, and the agent's CPU meanwhile.

    drenagem_bench.py [--build DIR] [--sms 10000] [--latencia 0.1] [--rodadas 1] [--json F]
    drenagem_bench.py --windows [--sms 1000] ...     sms-agent.exe under Wine

The queue files are written straight into the agent's "fila" folder, in the queue's own file
format, before the agent starts (as after an outage or a restart with a backlog). No modem is
needed: the chipeira is the fixed-ports one ("manual") on a port that does not exist.
"""

import argparse
import json
import os
import statistics
import sys
import time
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from cenario import Cenario, Falhou, esperar  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def semear(fila, chave, n):
    """n queue files as the agent writes them: "{yyyymmddHHMMSSmmm}_{id}.json", compact JSON,
    the eleven keys in order."""
    os.makedirs(fila, exist_ok=True)
    base = time.time() - 3600
    for i in range(n):
        t = base + i / 1000
        stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(t)) + f"{int(t * 1000) % 1000:03d}"
        recebido = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + f".{int(t * 1000) % 1000:03d}Z"
        sms_id = uuid.uuid4().hex
        corpo = json.dumps({
            "id": sms_id, "chipeira": chave, "slot": 1, "porta": "COM3",
            "imsi": "724060000000001", "numero": "+5511987654321", "de": "+5511912345678",
            "data": "25/01/31,14:05:09-12", "texto": f"fila {i:05d} seu codigo e {100000 + i}",
            "codigo": str(100000 + i), "recebidoEm": recebido,
        }, ensure_ascii=False, separators=(",", ":"))
        with open(os.path.join(fila, f"{stamp}_{sms_id}.json"), "w", encoding="utf-8") as f:
            f.write(corpo)


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            campos = f.read().rsplit(")", 1)[1].split()
        return (int(campos[11]) + int(campos[12])) / CLK_TCK
    except OSError:
        return None


def rodada(args, c):
    painel = c.painel()
    agente = c.agente()
    agente.apontar_para(painel.host)
    agente.configurar(ports=["COM200" if args.windows else "/dev/sms-bench-sem-porta"])
    r = agente.rodar("vincular", painel.novo_codigo(), "--painel", painel.url)
    if r.returncode != 0:
        raise Falhou(f"vincular: {r.stdout.decode()} {r.stderr.decode()}")
    saida = r.stdout.decode()
    chipeira = saida[saida.index("(") + 1:saida.index(")")]
    semear(os.path.join(agente.dados, "fila"), "manual", args.sms)
    painel.controle("POST", "config", {"latenciaSegundos": args.latencia})
    inicio_seq = painel.controle("GET", "requisicoes?prefixo=/nenhum")["ultimo"]

    t0 = time.time()
    agente.executar()
    esperar(lambda: not agente.fila(), args.limite, passo=0.01, o_que="fila vazia")
    t1 = time.time()
    cpu = None if args.windows else cpu_s(agente.proc.pid)
    total = painel.controle("GET", f"chipeiras/{chipeira}?sms=0")["totalSms"]
    if total != args.sms:
        raise Falhou(f"{total} SMS no painel, {args.sms} esperados")
    reqs = painel.controle("GET", f"requisicoes?prefixo=/v1/&desde={inicio_seq}")["requisicoes"]
    lotes = [q for q in reqs if q["caminho"].endswith(":batchWrite")]
    primeiro = min(q["t"] for q in lotes)
    return {
        "sms": args.sms,
        "inicio_do_agente_ate_fila_vazia_s": round(t1 - t0, 2),
        "primeiro_lote_ate_fila_vazia_s": round(t1 - primeiro, 2),
        "cpu_do_agente_s": None if cpu is None else round(cpu, 2),
        "requisicoes_batchWrite": len(lotes),
        "recusadas": len(os.listdir(os.path.join(agente.dados, "fila", "recusadas")))
        if os.path.isdir(os.path.join(agente.dados, "fila", "recusadas")) else 0,
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=None, help="build folder (build/linux or build/windows)")
    p.add_argument("--windows", action="store_true", help="sms-agent.exe sob o Wine")
    p.add_argument("--sms", type=int, default=None, help="10000 (Linux) / 1000 (Wine)")
    p.add_argument("--latencia", type=float, default=0.1)
    p.add_argument("--rodadas", type=int, default=1)
    p.add_argument("--limite", type=float, default=300)
    p.add_argument("--json")
    args = p.parse_args()
    if args.sms is None:
        args.sms = 1000 if args.windows else 10000
    build = os.path.abspath(args.build or os.path.join(
        ROOT, "build", "windows" if args.windows else "linux"))
    if args.windows:
        comando = [os.path.join(ROOT, "tools", "wine-run"), os.path.join(build, "wineprefix-bench"),
                   os.path.join(build, "sms-agent.exe")]
    else:
        comando = [os.path.join(build, "sms-agent")]
    if not os.path.exists(comando[-1]):
        print(f"{comando[-1]} ausente: compile antes")
        return 1
    rodadas = []
    try:
        for n in range(args.rodadas):
            with Cenario(comando, None, args.windows) as c:
                r = rodada(args, c)
            print(f"rodada {n + 1}: {json.dumps(r, ensure_ascii=False)}", flush=True)
            rodadas.append(r)
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    final = {k: statistics.median([r[k] for r in rodadas]) if rodadas[0][k] is not None else None
             for k in rodadas[0]}
    print(json.dumps(final, ensure_ascii=False, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rodadas": rodadas, "resultado": final}, f, ensure_ascii=False, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
