#!/usr/bin/env python3
"""End-to-end benchmarks on loopback: the real agent binary, the modem simulator and the local
panel (tests/e2e/cenario.py starts and stops them).

    e2e_bench.py latencia [--sms 200] [--portas 8] [--intervalo 1.0] [--semente 1] [--rodadas 1]
    e2e_bench.py fila     [--sms 1000] [--portas 8] [--rodadas 3]
    e2e_bench.py ocioso   [--portas 16] [--segundos 60] [--rodadas 3]
    e2e_bench.py todos

    --build DIR   the Linux build with sms-agent and tools/modem-sim/modem-sim
                  (default $SMS_BUILD_DIR or build/linux)
    --json F      also write the figures to F

Every time is time.time() of this machine: the simulator's log, the panel's request log and
this script share one clock.
"""

import argparse
import datetime
import json
import os
import shlex
import random
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from cenario import Cenario, Falhou, esperar  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def percentil(valores, p):
    """Nearest-rank percentile."""
    ordenados = sorted(valores)
    k = max(0, min(len(ordenados) - 1, int(round(p / 100 * len(ordenados) + 0.5)) - 1))
    return ordenados[k]


def resumo_ms(valores):
    ms = [v * 1000 for v in valores]
    return {
        "n": len(ms),
        "p50": round(percentil(ms, 50), 1),
        "p90": round(percentil(ms, 90), 1),
        "p99": round(percentil(ms, 99), 1),
        "max": round(max(ms), 1),
        "media": round(statistics.fmean(ms), 1),
    }


def instante_painel(texto):
    """A panel timestamp (RFC 3339, UTC, up to 9 fractional digits) in Unix seconds."""
    base, _, frac = texto.rstrip("Z").partition(".")
    t = datetime.datetime.strptime(base, "%Y-%m-%dT%H:%M:%S").replace(
        tzinfo=datetime.timezone.utc).timestamp()
    return t + (float("0." + frac) if frac else 0.0)


def stamp_sim(texto):
    """The simulator's UTC stamp (2026-01-02T03:04:05.678Z) in Unix seconds."""
    return datetime.datetime.strptime(texto, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


class Montagem:
    """A linked chipeira of N fixed ports, the agent running and every slot online."""

    def __init__(self, c, portas):
        self.sim = c.simulador(portas)
        self.painel = c.painel()
        self.agente = c.agente()
        self.agente.apontar_para(self.painel.host)
        self.portas = self.agente.portas(self.sim)
        self.agente.configurar(ports=self.portas)
        codigo = self.painel.novo_codigo()
        r = self.agente.rodar("vincular", codigo, "--painel", self.painel.url)
        if r.returncode != 0:
            raise Falhou(f"vincular: {r.stdout.decode()} {r.stderr.decode()}")
        saida = r.stdout.decode()
        self.chipeira = saida[saida.index("(") + 1:saida.index(")")]
        self.agente.executar()
        esperar(self.slots_online, 60, o_que=f"{portas} slots Online no painel")

    def slots_online(self):
        doc = self.painel.chipeira(self.chipeira).get("documento") or {}
        slots = (doc.get("dados") or {}).get("portas") or []
        return len(slots) == len(self.portas) and all(s["status"] == "Online" for s in slots)

    def total_sms(self):
        return self.painel.controle("GET", f"chipeiras/{self.chipeira}?sms=0")["totalSms"]

    def criacoes(self, desde=0):
        """Texto -> panel time at which its SMS document was created (single creates and
        batch writes alike: the document's createTime)."""
        out = {}
        for d in self.painel.controle("GET", f"chipeiras/{self.chipeira}/sms")["sms"]:
            out.setdefault(d["dados"]["texto"], instante_painel(d["createTime"]))
        return out

    def ultimo_seq(self):
        return self.painel.controle("GET", "requisicoes?prefixo=/nenhum")["ultimo"]


def log_sim(sim, modulo):
    linhas = []
    for linha in sim.cmd(f"log {modulo}").splitlines():
        if linha.startswith("ok"):
            continue
        quando, _, texto = linha.partition(" ")
        linhas.append((stamp_sim(quando), texto))
    return linhas


def etapas_modem(sim, modulos):
    """Per SMS on every module: (#cmti, AT+CMGR, AT+CMGD) times from the simulator's log, in
    delivery order."""
    por_modulo = {}
    for m in modulos:
        sms = []
        abertos = {}
        for quando, texto in log_sim(sim, m):
            if texto.startswith("#cmti "):
                indice = texto.split()[1]
                abertos[indice] = [quando, None, None]
                sms.append(abertos[indice])
            elif texto.startswith("AT+CMGR="):
                e = abertos.get(texto[8:])
                if e and e[1] is None:
                    e[1] = quando
            elif texto.startswith("AT+CMGD="):
                e = abertos.pop(texto[8:].split(",")[0], None)
                if e:
                    e[2] = quando
        por_modulo[m] = sms
    return por_modulo


# ------------------------------------------------------------------ latência


def latencia(args, c):
    mont = Montagem(c, args.portas)
    sim = mont.sim
    inicio = mont.ultimo_seq()
    enviados = []  # (texto, modulo, t antes do comando)
    # Random gaps (mean `intervalo`): a fixed period would lock onto the port loop's own period
    # and measure one phase only.
    sorteio = random.Random(args.semente)
    proximo = time.time()
    for i in range(args.sms):
        modulo = i % args.portas + 1
        texto = f"bench {i:04d} codigo {100000 + i}"
        espera = proximo - time.time()
        if espera > 0:
            time.sleep(espera)
        t = time.time()
        sim.cmd(f"sms {modulo} +5511900000000 {texto}")
        enviados.append((texto, modulo, t))
        proximo += args.intervalo * sorteio.uniform(0.5, 1.5)
    esperar(lambda: mont.total_sms() >= args.sms, 60, o_que=f"{args.sms} SMS no painel")
    criados = mont.criacoes(inicio)
    faltam = [t for t, _, _ in enviados if t not in criados]
    if faltam:
        raise Falhou(f"{len(faltam)} SMS sem documento: {faltam[:3]}")

    etapas = etapas_modem(sim, range(1, args.portas + 1))
    total, ate_cmgr, leitura, envio = [], [], [], []
    seguinte = {m: 0 for m in etapas}
    for texto, modulo, t in enviados:
        total.append(criados[texto] - t)
        k = seguinte[modulo]
        seguinte[modulo] += 1
        cmti, cmgr, cmgd = etapas[modulo][k]
        if cmgr and cmgd:
            ate_cmgr.append(cmgr - cmti)
            leitura.append(cmgd - cmgr)
            envio.append(criados[texto] - cmgd)
    return {
        "cmti_ate_documento": resumo_ms(total),
        "etapas_ms_p50": {
            "cmti_ate_cmgr": round(percentil(ate_cmgr, 50) * 1000, 1),
            "cmgr_ate_cmgd": round(percentil(leitura, 50) * 1000, 1),
            "cmgd_ate_documento": round(percentil(envio, 50) * 1000, 1),
        },
        "etapas_ms_p99": {
            "cmti_ate_cmgr": round(percentil(ate_cmgr, 99) * 1000, 1),
            "cmgr_ate_cmgd": round(percentil(leitura, 99) * 1000, 1),
            "cmgd_ate_documento": round(percentil(envio, 99) * 1000, 1),
        },
    }


# ------------------------------------------------------------------ fila


def fila(args, c):
    mont = Montagem(c, args.portas)
    sim, painel, agente = mont.sim, mont.painel, mont.agente
    painel.controle("POST", "fora", {"segundos": 3600, "modo": "fechar"})
    t_fora = time.time()
    for i in range(args.sms):
        sim.cmd(f"sms {i % args.portas + 1} +5511900000000 fila {i:04d} codigo {100000 + i}")
    esperar(lambda: len(agente.fila()) >= args.sms, 120, passo=0.2,
            o_que=f"{args.sms} SMS na fila do agente")
    t_cheia = time.time()
    inicio = mont.ultimo_seq()
    painel.controle("DELETE", "fora")
    t_volta = time.time()
    esperar(lambda: not agente.fila(), 120, passo=0.01, o_que="fila vazia")
    t_vazia = time.time()
    esperar(lambda: mont.total_sms() >= args.sms, 30, o_que=f"{args.sms} SMS no painel")

    reqs = painel.controle("GET", f"requisicoes?prefixo=/&desde={inicio}")["requisicoes"]
    primeira = min(q["t"] for q in reqs if q["status"] is not None)
    criados = list(mont.criacoes().values())
    return {
        "enchimento_s": round(t_cheia - t_fora, 2),
        "painel_de_volta_ate_fila_vazia_s": round(t_vazia - t_volta, 2),
        "espera_ate_nova_tentativa_s": round(primeira - t_volta, 2),
        "primeira_requisicao_ate_fila_vazia_s": round(t_vazia - primeira, 2),
        "sms_por_segundo": round(len(criados) / max(1e-9, max(criados) - min(criados)), 1),
    }


# ------------------------------------------------------------------ ocioso


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        campos = f.read().rsplit(")", 1)[1].split()
    return int(campos[11]) + int(campos[12])  # utime, stime (fields 14 and 15)


def status_kb(pid, chave):
    with open(f"/proc/{pid}/status") as f:
        for linha in f:
            if linha.startswith(chave + ":"):
                return int(linha.split()[1])
    return None


def por_fio(pid):
    """Thread id -> (name, seconds on a CPU). schedstat counts in nanoseconds; the tick counts
    of each thread's stat lose up to a tick per thread."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                nome = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except OSError:
            continue
        out[tid] = (nome, ns / 1e9)
    return out


def maiores_mapeamentos(pid, quantos=8):
    """Resident kB per mapped file (anonymous memory as [anon], [heap], [stack])."""
    por_nome = {}
    atual = None
    with open(f"/proc/{pid}/smaps") as f:
        for linha in f:
            partes = linha.split()
            if partes and "-" in partes[0] and not partes[0].endswith(":"):
                atual = os.path.basename(partes[5]) if len(partes) > 5 else "[anon]"
            elif partes and partes[0] == "Rss:":
                por_nome[atual] = por_nome.get(atual, 0) + int(partes[1])
    maiores = sorted(por_nome.items(), key=lambda kv: -kv[1])[:quantos]
    return {nome: round(kb / 1024, 2) for nome, kb in maiores}


def despertares(pid):
    """Voluntary context switches of every thread of the process (its wake-ups)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for linha in f:
                    if linha.startswith("voluntary_ctxt_switches:"):
                        total += int(linha.split()[1])
        except FileNotFoundError:
            pass
    return total


def ocioso(args, c):
    mont = Montagem(c, args.portas)
    pid = mont.agente.proc.pid
    # Let the start-up settle (first publication, first state file) before measuring.
    time.sleep(3)
    fios0 = por_fio(pid)
    t0, c0, d0 = time.monotonic(), cpu_ticks(pid), despertares(pid)
    time.sleep(args.segundos)
    t1, c1, d1 = time.monotonic(), cpu_ticks(pid), despertares(pid)
    fios1 = por_fio(pid)
    if mont.agente.proc.poll() is not None:
        raise Falhou("o agente parou durante a medida")
    cpu = (c1 - c0) / CLK_TCK
    # Thread names are cut at 15 bytes (all port threads look alike): grouped by name.
    grupos = {}
    for tid, (nome, segundos) in fios1.items():
        antes = fios0.get(tid, (nome, 0.0))[1]
        n, soma = grupos.get(nome, (0, 0.0))
        grupos[nome] = (n + 1, soma + segundos - antes)
    with open(f"/proc/{pid}/smaps_rollup") as f:
        pss = next(int(l.split()[1]) for l in f if l.startswith("Pss:"))
    return {
        "cpu_s": round(cpu, 3),
        "cpu_pct_de_um_nucleo": round(100 * cpu / (t1 - t0), 3),
        "despertares_por_s": round((d1 - d0) / (t1 - t0), 1),
        "rss_pico_mb": round(status_kb(pid, "VmHWM") / 1024, 2),
        "rss_mb": round(status_kb(pid, "VmRSS") / 1024, 2),
        "rss_anonima_mb": round(status_kb(pid, "RssAnon") / 1024, 2),
        "rss_arquivos_mb": round(status_kb(pid, "RssFile") / 1024, 2),
        "pss_mb": round(pss / 1024, 2),
        "fios": len(fios1),
        "fios_novos": len(set(fios1) - set(fios0)),
        "cpu_s_por_nome_de_fio": {nome: {"fios": n, "cpu_s": round(soma, 3)}
                                  for nome, (n, soma) in sorted(grupos.items())},
        "rss_mb_por_mapeamento": maiores_mapeamentos(pid),
    }


# ------------------------------------------------------------------


def mediana_de(rodadas):
    """Median of every numeric leaf over the runs (nested dicts kept)."""
    if len(rodadas) == 1:
        return rodadas[0]
    out = {}
    for chave, valor in rodadas[0].items():
        if isinstance(valor, dict):
            out[chave] = mediana_de([r[chave] for r in rodadas])
        elif isinstance(valor, (int, float)):
            out[chave] = round(statistics.median(r[chave] for r in rodadas), 3)
    return out


BENCHES = {"latencia": latencia, "fila": fila, "ocioso": ocioso}
METAS = {
    "latencia": "p50 <= 150 ms, p99 <= 300 ms",
    "fila": "fila vazia <= 10 s depois da volta do painel",
    "ocioso": "CPU <= 0,5 % de um núcleo, RSS de pico <= 15 MB",
}


def rodar(nome, args, build):
    agente = os.path.join(build, "sms-agent")
    # The simulator is this machine's own even when the agent is another's (arm64 under qemu).
    simulador = os.path.join(args.simulador_build or build, "tools", "modem-sim", "modem-sim")
    for exe in (agente, simulador):
        if not os.access(exe, os.X_OK):
            raise Falhou(f"{exe} ausente: cmake --build {build} --target sms-agent modem-sim")
    rodadas = []
    for n in range(args.rodadas):
        with Cenario(shlex.split(args.emulador or "") + [agente], simulador) as c:
            r = BENCHES[nome](args, c)
        print(f"{nome} rodada {n + 1}: {json.dumps(r, ensure_ascii=False)}", flush=True)
        rodadas.append(r)
    final = mediana_de(rodadas)
    print(f"{nome} ({'mediana de ' + str(len(rodadas)) if len(rodadas) > 1 else '1 rodada'}; "
          f"meta: {METAS[nome]}):\n{json.dumps(final, ensure_ascii=False, indent=2)}", flush=True)
    return {"rodadas": rodadas, "resultado": final}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.environ.get("SMS_BUILD_DIR",
                                                     os.path.join(ROOT, "build", "linux")))
    p.add_argument("--json")
    p.add_argument("--emulador", help='prefixo do agente, ex.: "qemu-aarch64-static -L /" '
                   "(as medidas incluem o emulador)")
    p.add_argument("--simulador-build", help="build com o modem-sim (padrão: --build)")
    sub = p.add_subparsers(dest="bench", required=True)
    s = sub.add_parser("latencia", aliases=["latency"], help="+CMTI -> documento do SMS no painel")
    s.add_argument("--sms", type=int, default=200)
    s.add_argument("--portas", type=int, default=8)
    s.add_argument("--intervalo", type=float, default=1.0, help="segundos entre SMS (média)")
    s.add_argument("--semente", type=int, default=1)
    s.add_argument("--rodadas", type=int, default=1)
    s = sub.add_parser("fila", aliases=["queue"], help="1.000 SMS na fila, painel de volta -> fila vazia")
    s.add_argument("--sms", type=int, default=1000)
    s.add_argument("--portas", type=int, default=8)
    s.add_argument("--rodadas", type=int, default=3)
    s = sub.add_parser("ocioso", aliases=["idle"], help="agente ocioso com 16 portas vinculadas: CPU e RSS")
    s.add_argument("--portas", type=int, default=16)
    s.add_argument("--segundos", type=float, default=60)
    s.add_argument("--rodadas", type=int, default=3)
    sub.add_parser("todos", aliases=["all"], help="os três, com os valores padrão")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    args.bench = {"latency": "latencia", "queue": "fila", "idle": "ocioso", "all": "todos"}.get(
        args.bench, args.bench)

    if args.bench == "todos":
        padrao = {"latencia": dict(sms=200, portas=8, intervalo=1.0, semente=1, rodadas=1),
                  "fila": dict(sms=1000, portas=8, rodadas=3),
                  "ocioso": dict(portas=16, segundos=60, rodadas=3)}
        nomes = list(BENCHES)
    else:
        padrao = {args.bench: {}}
        nomes = [args.bench]
    resultados = {}
    try:
        for nome in nomes:
            a = argparse.Namespace(**{**vars(args), **padrao[nome]})
            resultados[nome] = rodar(nome, a, build)
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    if args.json:
        with open(args.json, "w") as f:
            json.dump(resultados, f, ensure_ascii=False, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
