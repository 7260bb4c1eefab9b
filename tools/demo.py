#!/usr/bin/env python3
"""The agent's main job on this machine: the local panel, a simulated chipeira of 4 modules and
the real `sms-agent executar`, linked with a code from the panel. tools/demo.sh builds and calls
this.

    demo.py --build DIR [--pasta build/demo] [--porta 8080] [--uma-vez | --segundos N]

Interactive (default): delivers a few sample SMS, prints the panel's address, then every line
typed becomes one more SMS, until Ctrl+C. With --uma-vez it stops as soon as the samples are in
the panel; with --segundos N after N seconds; both check the samples and exit 0 when they arrived.
Everything it starts is stopped on the way out.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from cenario import Agente, Falhou, Painel, Simulador, esperar  # noqa: E402

MODULOS = 4
NOME_CHIPEIRA = "Chipeira de demonstração"
AMOSTRAS = [
    ("sms", 1, "+5511987654321", "Seu código de verificação é 482913. Não compartilhe."),
    ("sms-ucs2", 2, "+5511912345678", "Olá! Sua encomenda já saiu para entrega 📦"),
    ("sms", 3, "+5521999998888", "Lembrete: consulta amanha as 10h"),
]


class Parar(Exception):
    pass


SINAIS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Sinal:
    pedido = False
    adiado = 0  # > 0 while a part is being started


def ao_sinal(signum, frame):
    Sinal.pedido = True
    if not Sinal.adiado:
        raise Parar()


def iniciar(partes, fabrica):
    """Starts one part with the stop held back, so a Ctrl+C arriving meanwhile cannot leave a
    process started but not yet in `partes` (the stop follows right after). Not a blocked
    signal mask: the children would inherit it."""
    Sinal.adiado += 1
    try:
        parte = fabrica()
        partes.append(parte)
    finally:
        Sinal.adiado -= 1
    if Sinal.pedido:
        raise Parar()
    return parte


def dizer(texto=""):
    print(texto, flush=True)


def porta_livre(porta):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", porta))
        except OSError:
            return False
    return True


class AgenteNoTerminal:
    """`sms-agent executar` with its log lines on our own standard output."""

    def __init__(self, agente):
        self.agente = agente
        self.proc = subprocess.Popen(agente.comando + ["executar"], env=agente.env,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

    def parar(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def sms_no_painel(painel, chipeira_id):
    return painel.controle("GET", f"chipeiras/{chipeira_id}?sms=1000")["sms"]


def checar_amostras(painel, chipeira_id):
    docs = esperar(lambda: len(sms_no_painel(painel, chipeira_id)) >= len(AMOSTRAS) and
                   sms_no_painel(painel, chipeira_id), 60, o_que="os SMS de exemplo no painel")
    por_texto = {d["dados"]["texto"]: d["dados"] for d in docs}
    for _, slot, de, texto in AMOSTRAS:
        d = por_texto.get(texto)
        if d is None or d["slot"] != slot or d["de"] != de:
            raise Falhou(f"SMS não chegou como enviado: {texto!r} -> {d}")
    if por_texto[AMOSTRAS[0][3]]["codigo"] != "482913":
        raise Falhou(f"código não encontrado: {por_texto[AMOSTRAS[0][3]]}")
    return docs


def mostrar_sms(docs):
    for d in docs:
        v = d["dados"]
        codigo = f"  [código {v['codigo']}]" if v.get("codigo") else ""
        dizer(f"  Porta{v['slot']}  de {v['de']}: {v['texto']}{codigo}")


def demo(args, partes):
    pasta = os.path.abspath(args.pasta)
    shutil.rmtree(pasta, ignore_errors=True)  # a fresh panel knows no earlier link
    os.makedirs(pasta)
    agente_exe = os.path.join(args.build, "sms-agent")
    sim_exe = os.path.join(args.build, "tools", "modem-sim", "modem-sim")

    porta = args.porta if args.porta and porta_livre(args.porta) else 0
    if args.porta and not porta:
        dizer(f"[demo] a porta {args.porta} está ocupada: o painel usa outra livre")
    # The later --port wins over the class's own "--port 0".
    painel = iniciar(partes, lambda: Painel(pasta, ["--port", str(porta)]))
    dizer(f"[demo] painel local em {painel.url}/ (registro: {pasta}/painel.log)")

    sim = iniciar(partes, lambda: Simulador(sim_exe, MODULOS, pasta))
    dizer(f"[demo] chipeira simulada com {MODULOS} módulos em {sim.links}/modem1..{MODULOS}")

    agente = Agente([agente_exe], pasta)
    agente.apontar_para(painel.host)
    agente.configurar(ports=agente.portas(sim))
    dizer(f"[demo] pasta de dados: {agente.dados}")

    codigo = painel.controle("POST", "codigos", {"nome": NOME_CHIPEIRA})["formatado"]
    dizer(f"[demo] código de vínculo gerado no painel: {codigo}")
    dizer(f"$ sms-agent vincular {codigo} --painel {painel.url}")
    r = agente.rodar("vincular", codigo, "--painel", painel.url, limite=60)
    sys.stdout.write(r.stdout.decode())
    sys.stdout.write(r.stderr.decode())
    if r.returncode != 0:
        raise Falhou(f"vincular saiu com {r.returncode}")
    saida = r.stdout.decode()
    chipeira_id = saida[saida.index("(") + 1:saida.index(")")]

    dizer("$ sms-agent executar")
    executando = iniciar(partes, lambda: AgenteNoTerminal(agente))

    def slots_online():
        doc = painel.chipeira(chipeira_id).get("documento") or {}
        slots = (doc.get("dados") or {}).get("portas") or []
        return len(slots) == MODULOS and all(s["status"] == "Online" for s in slots)
    esperar(slots_online, 60, o_que=f"os {MODULOS} slots Online no painel")

    dizer("[demo] entregando SMS de exemplo:")
    for comando, slot, de, texto in AMOSTRAS:
        sim.cmd(f"{comando} {slot} {de} {texto}")
    docs = checar_amostras(painel, chipeira_id)
    dizer("[demo] no painel:")
    mostrar_sms(docs)
    dizer()
    dizer(f"[demo] abra {painel.url}/ no navegador para ver os slots e os SMS")

    if args.uma_vez or args.segundos is not None:
        fim = time.monotonic() + (args.segundos or 0)
        while time.monotonic() < fim:
            if executando.proc.poll() is not None:
                raise Falhou(f"o agente parou sozinho (código {executando.proc.returncode})")
            time.sleep(0.2)
        checar_amostras(painel, chipeira_id)
        r = agente.rodar("status", limite=30)
        dizer("$ sms-agent status")
        sys.stdout.write(r.stdout.decode())
        dizer("[demo] ok: os SMS chegaram ao painel")
        return 0

    dizer(f"[demo] digite um texto e Enter: vira um SMS (Porta1..{MODULOS} em rodízio). "
          "Ctrl+C encerra tudo.")
    slot = 0
    while True:
        linha = sys.stdin.readline()
        if not linha:  # end of input: keep running until the signal
            while True:
                signal.pause()
        texto = linha.strip()
        if not texto:
            continue
        slot = slot % MODULOS + 1
        comando = "sms" if all(ord(ch) < 128 for ch in texto) else "sms-ucs2"
        sim.cmd(f"{comando} {slot} +5511900000000 {texto}")
        dizer(f"[demo] SMS entregue ao módulo {slot}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    p.add_argument("--pasta", default=os.path.join(ROOT, "build", "demo"))
    p.add_argument("--porta", type=int, default=8080, help="porta do painel (0: qualquer livre)")
    p.add_argument("--uma-vez", action="store_true")
    p.add_argument("--segundos", type=float)
    p.add_argument("--sessao-propria", action="store_true",
                   help="sair do grupo do terminal: quem chamou repassa o Ctrl+C")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    if args.sessao_propria:
        # Ctrl+C then reaches only the caller, which forwards it here, so the agent stops
        # before its modems and its panel do.
        os.setsid()
    for s in SINAIS:
        signal.signal(s, ao_sinal)

    partes = []
    codigo = 0
    try:
        codigo = demo(args, partes)
    except Parar:
        dizer("\n[demo] encerrando")
    except Falhou as e:
        dizer(f"[demo] FALHOU: {e}")
        codigo = 1
    finally:
        # A second Ctrl+C must not leave anything behind half-stopped.
        for s in SINAIS:
            signal.signal(s, signal.SIG_IGN)
        for parte in reversed(partes):
            try:
                parte.parar()
            except Exception as e:  # keep stopping the others
                dizer(f"[demo] ao parar {type(parte).__name__}: {e}")
    if codigo:
        for nome in ("modem-sim.log", "painel.log"):
            caminho = os.path.join(os.path.abspath(args.pasta), nome)
            if os.path.exists(caminho):
                with open(caminho, "rb") as f:
                    dizer(f"--- {nome} ---\n" + f.read().decode("utf-8", "replace")[-4000:])
    return codigo


if __name__ == "__main__":
    sys.exit(main())
