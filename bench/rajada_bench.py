#!/usr/bin/env python3
"""Burst benchmark on loopback: every port of a large chipeira receives its SMS at once, with
the real agent (Linux, or the Windows exe under Wine), the modem simulator and the local panel
answering each API request after --latencia seconds.

    rajada_bench.py [--build DIR] [--json F] rajada [--portas 256] [--sms-por-porta 20]
                    [--latencia 0.1] [--rodadas 1] [--windows EXE [--prefixo DIR]]

Figures: from the first simulator command to the last SMS document created in the panel (and
its p50 over all SMS), how long the simulator took to take all the commands, when the last
AT+CMGD came (every SMS safely queued: the intake's share) and its p50, the agent's CPU
(user + sys; Linux only) and the simulator's, its open descriptors at the end, and, under Wine, its handle and
thread count as Wine's server counts them (bench/windows/contagem_handles.exe, built with the
Windows preset, beside the exe's build).

Uses the helpers of e2e_bench.py (the same linked chipeira set-up and the same one clock).
"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_bench import (CLK_TCK, ROOT, Montagem, cpu_ticks, etapas_modem,  # noqa: E402
                       mediana_de, percentil, Cenario, Falhou, esperar)


def descritores(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def handles_wine(wine_run, prefixo, contador):
    r = subprocess.run([wine_run, prefixo, contador, "sms-agent.exe"], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    saida = r.stdout.decode("utf-8", "replace").split()
    try:
        return {"threads": int(saida[saida.index("threads") + 1]),
                "handles": int(saida[saida.index("handles") + 1]),
                "handles_na_tabela": int(saida[saida.index("tabela") + 1])}
    except (ValueError, IndexError):
        return {"saida": " ".join(saida)[:200]}


def rajada(args, c):
    mont = Montagem(c, args.portas)
    sim, painel, agente = mont.sim, mont.painel, mont.agente
    if args.latencia > 0:
        painel.controle("POST", "config", {"latenciaSegundos": args.latencia})
    pid = agente.proc.pid
    linux = not args.windows
    c0 = cpu_ticks(pid) if linux else 0
    s0 = cpu_ticks(sim.proc.pid)
    p0 = cpu_ticks(painel.proc.pid)
    total = args.portas * args.sms_por_porta
    textos = [[f"rajada p{p:03d} n{n:02d} codigo {100000 + p * 100 + n}"
               for n in range(args.sms_por_porta)] for p in range(1, args.portas + 1)]

    # Sixteen senders: the simulator takes each command on a connection of its own, and its
    # small listen backlog refuses a connection now and then (EAGAIN): tried again.
    erros = []

    def comando(linha):
        for _ in range(1000):
            try:
                return sim.cmd(linha)
            except BlockingIOError:
                time.sleep(0.001)
        raise Falhou(f"simulador ocupado: {linha}")

    def enviar(portas):
        try:
            for n in range(args.sms_por_porta):
                for p in portas:
                    comando(f"sms {p} +5511900000000 {textos[p - 1][n]}")
        except Exception as e:  # reported below
            erros.append(e)

    grupos = [list(range(1 + k, args.portas + 1, 16)) for k in range(16)]
    inicio = mont.ultimo_seq()
    t0 = time.time()
    fios = [threading.Thread(target=enviar, args=(g,)) for g in grupos if g]
    for f in fios:
        f.start()
    for f in fios:
        f.join()
    t_enviados = time.time()
    if erros:
        raise Falhou(f"simulador: {erros[0]}")
    esperar(lambda: mont.total_sms() >= total, 300, passo=0.1, o_que=f"{total} SMS no painel")
    t_fim = time.time()
    cpu = (cpu_ticks(pid) - c0) / CLK_TCK if linux else None
    cpu_sim = (cpu_ticks(sim.proc.pid) - s0) / CLK_TCK
    cpu_painel = (cpu_ticks(painel.proc.pid) - p0) / CLK_TCK
    criados = mont.criacoes()
    faltam = [t for linha in textos for t in linha if t not in criados]
    if faltam:
        raise Falhou(f"{len(faltam)} SMS sem documento: {faltam[:3]}")
    tempos = [criados[t] - t0 for linha in textos for t in linha]
    # AT+CMGD of each SMS, from the simulator's log: its queue file was on the disk by then.
    apagados = [e[2] - t0 for sms in etapas_modem(sim, range(1, args.portas + 1)).values()
                for e in sms if e[2] is not None]
    r = {
        "sms": total,
        "primeiro_comando_ate_ultimo_no_painel_s": round(max(tempos), 2),
        "p50_s": round(percentil(tempos, 50), 2),
        "simulador_recebeu_tudo_s": round(t_enviados - t0, 2),
        "ultimo_cmgd_s": round(max(apagados), 2) if apagados else None,
        "cmgd_p50_s": round(percentil(apagados, 50), 2) if apagados else None,
        "espera_ate_painel_completo_s": round(t_fim - t0, 2),
        "cpu_simulador_s": round(cpu_sim, 2),
        "cpu_painel_s": round(cpu_painel, 2),
    }
    if args.linha_do_tempo:
        # Every API request from the burst on: when the panel read it, what, its answer, and for
        # a batchWrite how many writes it held (from the logged start of its body).
        reqs = painel.controle("GET", f"requisicoes?prefixo=/&desde={inicio}")["requisicoes"]
        for q in sorted(reqs, key=lambda q: q["t"]):
            escritas = q.get("corpo", "").count('"update"')
            print(f"  {q['t'] - t0:7.3f} s  {q['metodo']:5} {q['caminho'].rsplit('/', 1)[-1]:24}"
                  f" {q['status']}" + (f"  {escritas}+ escritas" if escritas else ""),
                  file=sys.stderr)
    if linux:
        r["cpu_agente_s"] = round(cpu, 2)
        r["descritores_abertos"] = descritores(pid)
    else:
        contador = os.path.join(os.path.dirname(os.path.abspath(args.windows)), "bench", "windows",
                                "contagem_handles.exe")
        if os.path.exists(contador):
            r.update(handles_wine(os.path.join(ROOT, "tools", "wine-run"), args.prefixo,
                                  contador))
    return r


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.environ.get("SMS_BUILD_DIR",
                                                     os.path.join(ROOT, "build", "linux")))
    p.add_argument("--json")
    sub = p.add_subparsers(dest="bench", required=True)
    s = sub.add_parser("rajada", aliases=["burst"], help="N portas x M SMS ao mesmo tempo")
    s.add_argument("--portas", type=int, default=256)
    s.add_argument("--sms-por-porta", type=int, default=20)
    s.add_argument("--latencia", type=float, default=0.1, help="atraso do painel por requisição, s")
    s.add_argument("--rodadas", type=int, default=1)
    s.add_argument("--linha-do-tempo", action="store_true",
                   help="lista cada requisição ao painel (stderr)")
    s.add_argument("--windows", help="sms-agent.exe: o agente do Windows sob o Wine")
    s.add_argument("--prefixo", help="prefixo do Wine (padrão: wineprefix-bench ao lado do exe)")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    simulador = os.path.join(build, "tools", "modem-sim", "modem-sim")
    if args.windows:
        args.windows = os.path.abspath(args.windows)
        args.prefixo = os.path.abspath(args.prefixo or os.path.join(
            os.path.dirname(args.windows), "wineprefix-bench"))
        comando = [os.path.join(ROOT, "tools", "wine-run"), args.prefixo, args.windows]
    else:
        comando = [os.path.join(build, "sms-agent")]
    for exe in (comando[-1], simulador):
        if not os.path.exists(exe):
            raise Falhou(f"{exe} ausente: cmake --build {build} --target sms-agent modem-sim")

    rodadas = []
    for n in range(args.rodadas):
        with Cenario(comando, simulador, windows=bool(args.windows)) as c:
            r = rajada(args, c)
        print(f"rajada rodada {n + 1}: {json.dumps(r, ensure_ascii=False)}", flush=True)
        rodadas.append(r)
    final = mediana_de(rodadas)
    print(f"rajada ({args.portas} portas x {args.sms_por_porta} SMS, painel +{args.latencia} s; "
          f"meta: último no painel <= 2 s):\n{json.dumps(final, ensure_ascii=False, indent=2)}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rodadas": rodadas, "resultado": final}, f, ensure_ascii=False, indent=2)


if __name__ == "__main__":
    main()
