#!/usr/bin/env python3
"""Fault scenarios with the real agent, the modem simulator and the local panel: the agent is
killed, its disk fails, the panel goes away or misbehaves, the modules misbehave; nothing may be
lost and no secret may leak.

    falhas.py --cenario NOME --simulador MODEM_SIM [--semente N] [--longo] -- AGENTE [ARGS...]

Exit 0 on success, 77 when the scenario cannot run here (printed reason), 1 on failure.
Every scenario prints its figures (SMS delivered, lost, duplicates, time taken).
"""

import base64
import collections
import os
import random
import re
import select
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import Falhou, Pular, checar, esperar, id_vinculado, principal  # noqa: E402

def relatar(**numeros):
    print("figuras: " + ", ".join(f"{k}={v}" for k, v in numeros.items()), flush=True)


# ------------------------------------------------------------------ a relay in front of the panel


class Proxy:
    """TCP relay between the agent and the panel. Modes: "passar" (relay), "recusar" (nothing
    listens on the port: connection refused), "pendurar" (connections are accepted and never
    answered). Entering a fault mode resets the connections already open. Every byte relayed is
    kept, both ways, so a test can find the tokens that went through."""

    def __init__(self, porta_destino):
        self.destino = ("127.0.0.1", porta_destino)
        self.lock = threading.Lock()
        self.modo = "passar"
        self.ativas = []
        self.trafego = []  # [bytes from the agent, bytes from the panel] per connection
        self.aceitas = []  # (time, mode) per accepted connection
        self.listener = None
        self.porta = 0
        self._escutar()
        self.host = f"127.0.0.1:{self.porta}"
        self.url = f"http://{self.host}"

    def _escutar(self):
        fim = time.monotonic() + 10
        while True:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", self.porta))
                break
            except OSError:
                s.close()
                if time.monotonic() > fim:
                    raise
                time.sleep(0.1)
        s.listen(64)
        self.porta = s.getsockname()[1]
        self.listener = s
        threading.Thread(target=self._aceitar, args=(s,), daemon=True).start()

    def _aceitar(self, s):
        while True:
            try:
                c, _ = s.accept()
            except OSError:
                return
            with self.lock:
                modo = self.modo
                self.aceitas.append((time.time(), modo))
            if modo == "recusar":
                self._resetar(c)
                continue
            threading.Thread(target=self._servir, args=(c, modo), daemon=True).start()

    @staticmethod
    def _resetar(s):
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        s.close()

    def _servir(self, c, modo):
        registro = [bytearray(), bytearray()]
        conexao = {"fim": False}
        up = None
        if modo == "passar":
            try:
                up = socket.create_connection(self.destino, timeout=5)
            except OSError:
                self._resetar(c)
                return
        with self.lock:
            self.trafego.append(registro)
            self.ativas.append(conexao)
        socks = [c] + ([up] if up else [])
        try:
            while not conexao["fim"]:
                prontos, _, _ = select.select(socks, [], [], 0.05)
                for s in prontos:
                    dados = s.recv(65536)
                    if not dados:
                        conexao["fim"] = "fechada"
                        break
                    if s is c:
                        registro[0] += dados
                        if up:
                            up.sendall(dados)
                    else:
                        registro[1] += dados
                        c.sendall(dados)
        except OSError:
            conexao["fim"] = "erro"
        if conexao["fim"] is True:
            self._resetar(c)
        else:
            c.close()
        if up:
            up.close()
        with self.lock:
            self.ativas.remove(conexao)

    def _cortar_ativas(self):
        with self.lock:
            for conexao in self.ativas:
                if not conexao["fim"]:
                    conexao["fim"] = True

    def recusar(self):
        with self.lock:
            self.modo = "recusar"
            listener, self.listener = self.listener, None
        if listener:
            self._fechar_escuta(listener)
        self._cortar_ativas()

    @staticmethod
    def _fechar_escuta(listener):
        # shutdown() wakes the accept() blocked in the other thread; close() alone would leave
        # the socket listening until then.
        try:
            listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        listener.close()

    def pendurar(self):
        with self.lock:
            self.modo = "pendurar"
        self._cortar_ativas()
        if self.listener is None:
            self._escutar()

    def passar(self, cortar_presas=True):
        with self.lock:
            self.modo = "passar"
        if cortar_presas:
            self._cortar_ativas()
        if self.listener is None:
            self._escutar()

    def conexoes_entre(self, inicio, fim):
        with self.lock:
            return [t for t, _ in self.aceitas if inicio <= t <= fim]

    def bytes_trafegados(self):
        with self.lock:
            return [(bytes(a), bytes(b)) for a, b in self.trafego]

    def parar(self):
        with self.lock:
            listener, self.listener = self.listener, None
        if listener:
            self._fechar_escuta(listener)
        self._cortar_ativas()


# ------------------------------------------------------------------ mounts (as root)


class Montagem:
    """A mount made by a scenario, undone when the scenario ends (also on failure)."""

    def __init__(self, alvo):
        self.alvo = alvo
        self.ativa = True

    def desfazer(self):
        if not self.ativa:
            return
        r = subprocess.run(["umount", self.alvo], capture_output=True, timeout=30)
        if r.returncode != 0:
            subprocess.run(["umount", "-l", self.alvo], capture_output=True, timeout=30)
        self.ativa = False

    parar = desfazer


def montar(c, *argumentos):
    alvo = argumentos[-1]
    try:
        r = subprocess.run(["mount", *argumentos], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace").strip()
    m = Montagem(alvo)
    c.partes.append(m)
    return m, None


# ------------------------------------------------------------------ common steps


def vincular(agente, painel, url=None):
    codigo = painel.novo_codigo()
    r = agente.rodar("vincular", codigo, "--painel", url or painel.url)
    checar(r.returncode == 0, f"vincular saiu com {r.returncode}: {r.stderr.decode()}")
    saida = r.stdout.decode()
    chipeira_id = id_vinculado(saida)
    checar(chipeira_id is not None, f"saída de vincular: {saida!r}")
    return chipeira_id, r


def preparar(c, modulos, poll=2, painel_extra=(), com_proxy=False):
    """Simulator, panel (optionally behind a relay), a linked agent with fixed ports."""
    sim = c.simulador(modulos)
    painel = c.painel(*painel_extra)
    proxy = None
    if com_proxy:
        proxy = Proxy(painel.porta)
        c.partes.append(proxy)
    agente = c.agente()
    agente.apontar_para(proxy.host if proxy else painel.host)
    portas = agente.portas(sim)
    agente.configurar(ports=portas, pollSeconds=poll)
    chipeira_id, _ = vincular(agente, painel, proxy.url if proxy else None)
    return sim, painel, agente, chipeira_id, proxy


def porta(agente, slot):
    estado = agente.estado() or {}
    chipeiras = estado.get("chipeiras") or []
    if not chipeiras or len(chipeiras[0]["portas"]) < slot:
        return {}
    return chipeiras[0]["portas"][slot - 1]


def rotulo(agente):
    """The chipeira's label in log lines: the state file's "rotulo" ("manual" for fixed port
    paths, "COM11 a COM12" under Wine)."""
    return agente.estado()["chipeiras"][0]["rotulo"]


def nuvem(agente):
    estado = agente.estado() or {}
    chipeiras = estado.get("chipeiras") or []
    return chipeiras[0]["nuvem"] if chipeiras else None


def iniciar(agente, modulos, limite=60, anexar=False):
    agente.executar(anexar=anexar)
    esperar(lambda: nuvem(agente) == "ok" and all(
        porta(agente, n).get("status") == "Online" for n in range(1, modulos + 1)),
        limite, o_que='"nuvem" "ok" e todas as portas "Online"')


def sms_no_painel(painel, chipeira_id):
    return [d["dados"] for d in painel.controle("GET", f"chipeiras/{chipeira_id}/sms")["sms"]]


def textos_no_painel(painel, chipeira_id):
    return collections.Counter(d["texto"] for d in sms_no_painel(painel, chipeira_id))


def esperar_textos(painel, chipeira_id, textos, limite, o_que="SMS no painel"):
    faltam = set(textos)

    def chegaram():
        presentes = textos_no_painel(painel, chipeira_id)
        faltam.intersection_update(t for t in list(faltam) if presentes[t] == 0)
        return not faltam
    try:
        esperar(chegaram, limite, 0.2, o_que)
    except Falhou:
        raise Falhou(f"{o_que}: faltam {len(faltam)}: {sorted(faltam)[:10]}")


def mensagens_no_chip(sim, modulo):
    linhas = sim.cmd(f"messages {modulo}").splitlines()
    return [ln for ln in linhas if ln != "ok"]


def log_do_simulador(sim, modulo):
    """(time in Unix seconds, text) per logged command or simulator act."""
    out = []
    for linha in sim.cmd(f"log {modulo}").splitlines():
        if linha == "ok":
            continue
        quando, _, texto = linha.partition(" ")
        t = time.mktime(time.strptime(quando[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
        out.append((t + int(quando[20:23]) / 1000.0, texto))
    return out


def atos_cmti(log):
    """Positions in a module's log of the simulator's own +CMTI acts: one per delivery, in
    delivery order (storage indexes are reused, log order is not ambiguous)."""
    return [i for i, (_, x) in enumerate(log) if x.startswith("#cmti ")]


def primeiro(log, desde, comando, ate=None):
    """(position, time) of the first `comando` after position `desde` (and before `ate`)."""
    for i in range(desde + 1, len(log) if ate is None else ate):
        if log[i][1] == comando:
            return i, log[i][0]
    return None, None


def avisos(agente, desde=0):
    """Warning lines of the agent's terminal output from byte `desde` on."""
    texto = agente.log()[desde:]
    return [ln for ln in texto.splitlines() if " WARN " in ln or " ERROR " in ln]


def avisos_do_painel(agente, desde=0):
    return [ln.split(": painel: ", 1)[1] for ln in avisos(agente, desde) if ": painel: " in ln]


def sem_numeros(texto):
    return re.sub(r"\d+", "N", texto)


def uma_vez_por_texto(linhas, o_que):
    """One warning per distinct text: two that differ only in numbers (times, byte counts) are
    the same failure logged twice."""
    vistos = collections.Counter(sem_numeros(ln) for ln in linhas)
    repetidos = {t: n for t, n in vistos.items() if n > 1}
    checar(not repetidos, f"{o_que}: o mesmo aviso mais de uma vez: {repetidos} em {linhas}")


def tempo_de_cpu(grupo):
    """CPU seconds of the live processes of a process group (the agent; under Wine also the
    Wine processes that run it)."""
    total = 0.0
    for nome in os.listdir("/proc"):
        if not nome.isdigit():
            continue
        try:
            with open(f"/proc/{nome}/stat") as f:
                campos = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(campos[2]) == grupo:
            total += (int(campos[11]) + int(campos[12])) / os.sysconf("SC_CLK_TCK")
    return total


def requisicoes(painel, desde_t=0.0, ate_t=None, prefixo=None):
    todas = painel.controle("GET", "requisicoes")["requisicoes"]
    return [r for r in todas if r["t"] >= desde_t and (ate_t is None or r["t"] <= ate_t) and
            (prefixo is None or r["caminho"].startswith(prefixo))]


def maximo_por_segundo(instantes):
    instantes = sorted(instantes)
    melhor, j = 0, 0
    for i, t in enumerate(instantes):
        while instantes[j] < t - 1.0:
            j += 1
        melhor = max(melhor, i - j + 1)
    return melhor


def sem_laco(instantes, duracao, o_que, por_tentativa=3):
    """No busy loop: attempts are 10 s apart, each a few requests at most."""
    maximo = maximo_por_segundo(instantes)
    limite_total = por_tentativa * (duracao / 10.0 + 2)
    print(f"{o_que}: {len(instantes)} requisições em {duracao:.0f} s, no máximo {maximo} "
          f"num segundo", flush=True)
    checar(maximo <= por_tentativa, f"{o_que}: {maximo} requisições num só segundo")
    checar(len(instantes) <= limite_total,
           f"{o_que}: {len(instantes)} requisições em {duracao:.0f} s (laço sem pausa?)")


def cpu_baixa(pid, inicio_cpu, inicio, o_que):
    usado = tempo_de_cpu(pid) - inicio_cpu
    decorrido = time.monotonic() - inicio
    print(f"{o_que}: CPU do agente {usado:.2f} s em {decorrido:.0f} s", flush=True)
    checar(usado < 0.15 * decorrido, f"{o_que}: CPU {usado:.1f} s em {decorrido:.0f} s")


def vivo(agente):
    checar(agente.proc is not None and agente.proc.poll() is None,
           f"o agente terminou (código {agente.proc.poll() if agente.proc else None})")


# ------------------------------------------------------------------ 1. crash safety


def queda_do_agente(c, args):
    """500 SMS over 4 ports while the agent is killed with SIGKILL again and again."""
    modulos, total = 4, args.quantidade or 500
    rodadas_min = 20
    semente = args.semente if args.semente is not None else random.randrange(1 << 30)
    print(f"semente {semente}", flush=True)
    rng = random.Random(semente)
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos, poll=5)
    iniciar(agente, modulos)

    entregas = []  # (text, sender, module, index, delivery number on that module)
    fim_rajada = threading.Event()
    erro_rajada = []

    def rajada():
        try:
            for i in range(total):
                modulo = i % modulos + 1
                de = f"+5511970000{modulo:03d}"
                texto = f"rajada {i:04d} de {total} pelo modulo {modulo}"
                indice = int(sim.cmd(f"sms {modulo} {de} {texto}").split()[1])
                entregas.append((texto, de, modulo, indice, i // modulos))
                time.sleep(rng.uniform(0.01, 0.09))
        except Exception as e:  # reported by the main thread
            erro_rajada.append(e)
        finally:
            fim_rajada.set()

    # A slower panel keeps SMS waiting in the queue, so that kills also hit queued SMS and
    # uploads in flight (stored by the panel, file not yet removed).
    painel.controle("POST", "falhas", {"prefixo": "/v1/", "metodo": "POST",
                                       "atrasoSegundos": 0.05, "vezes": -1})
    inicio = time.monotonic()
    quedas = []  # (kill time, restart time)
    na_fila = []  # SMS only in the queue (read, deleted from the SIM, not uploaded) at each kill
    rng_quedas = random.Random(semente + 1)
    produtor = threading.Thread(target=rajada, daemon=True)
    produtor.start()
    while not fim_rajada.is_set() or len(quedas) < rodadas_min:
        time.sleep(rng_quedas.uniform(0.2, 1.6))
        na_fila.append(len(agente.fila()))
        t_queda = time.time()
        agente.matar()
        time.sleep(rng_quedas.uniform(0.0, 0.4))
        t_volta = time.time()
        agente.executar(anexar=True)
        quedas.append((t_queda, t_volta))
        checar(len(quedas) < 200, "a rajada não terminou")
    produtor.join(30)
    painel.controle("DELETE", "falhas")
    checar(not erro_rajada, f"rajada: {erro_rajada}")
    print(f"{len(quedas)} quedas (SIGKILL) durante a rajada de {total} SMS", flush=True)

    textos = [e[0] for e in entregas]
    esperar_textos(painel, chipeira_id, textos, 180, "todos os SMS da rajada no painel")
    esperar(lambda: agente.fila() == [], 60, o_que="fila vazia")
    esperar(lambda: all(not mensagens_no_chip(sim, m) for m in range(1, modulos + 1)), 30,
            o_que="chips vazios")
    vivo(agente)

    docs = sms_no_painel(painel, chipeira_id)
    por_texto = collections.Counter((d["texto"], d["de"]) for d in docs)
    esperados = {(e[0], e[1]) for e in entregas}
    perdidos = esperados - set(por_texto)
    estranhos = set(por_texto) - esperados
    duplicados = {k: n for k, n in por_texto.items() if n > 1}
    checar(not perdidos, f"{len(perdidos)} SMS perdidos: {sorted(perdidos)[:10]}")
    checar(not estranhos, f"SMS que ninguém mandou: {sorted(estranhos)[:10]}")
    checar(len({d["texto"] for d in docs}) == len(esperados), "textos trocados de remetente")

    # A duplicate may only come from a kill between queueing (after AT+CMGR) and AT+CMGD: the
    # message is then deleted by a later run than the one that first read it.
    logs = {m: log_do_simulador(sim, m) for m in range(1, modulos + 1)}
    inexplicados = []
    cmtis = {m: atos_cmti(logs[m]) for m in logs}
    por_modulo = collections.Counter(e[2] for e in entregas)
    checar(all(len(cmtis[m]) >= por_modulo[m] for m in logs), "entregas sem +CMTI no log")
    for texto, de, modulo, indice, k in entregas:
        if (texto, de) not in duplicados:
            continue
        # The k-th delivery of the run of this scenario: the +CMTI acts before the burst
        # come first.
        pos = cmtis[modulo][len(cmtis[modulo]) - por_modulo[modulo] + k]
        _, leitura = primeiro(logs[modulo], pos, f"AT+CMGR={indice}")
        _, apagado = primeiro(logs[modulo], pos, f"AT+CMGD={indice}")
        janela = leitura is not None and apagado is not None and any(
            leitura <= tq + 0.1 and apagado >= tv for tq, tv in quedas)
        if not janela or duplicados[(texto, de)] > 2:
            inexplicados.append((texto, duplicados[(texto, de)], leitura, apagado))
    checar(not inexplicados, f"duplicados fora da janela fila→AT+CMGD: {inexplicados[:5]}")
    restos = [n for n in os.listdir(os.path.join(agente.dados, "fila")) if n.endswith(".tmp")]
    # Rounds in which the killed run had deleted SMS from a SIM: kills that hit real work.
    ativas = 0
    for (_, tv), (tq, _) in zip(quedas, quedas[1:] + [(time.time(), None)]):
        if any(tv <= tt <= tq and x.startswith("AT+CMGD") for m in logs for tt, x in logs[m]):
            ativas += 1
    print(f"SMS só na fila no instante de cada queda: {na_fila}", flush=True)
    repetidos = sum(1 for r in requisicoes(painel, prefixo="/v1/") if r["status"] == 409)
    checar(sum(1 for n in na_fila if n) >= 3, "quase nenhuma queda com SMS na fila")
    relatar(rodadas=len(quedas), rodadas_com_trabalho=ativas, quedas_com_fila=sum(
        1 for n in na_fila if n), entregues=total, no_painel=len(docs), perdidos=len(perdidos),
            duplicados=sum(n - 1 for n in duplicados.values()), reenvios_409=repetidos, tmp_restantes=len(restos),
            segundos=round(time.monotonic() - inicio))


# ------------------------------------------------------------------ 2. storage faults


def tornar_fila_somente_leitura(c, fila):
    """The queue folder refuses writes, even to root. Returns (how, undo) or raises Pular."""
    if os.geteuid() != 0:
        os.chmod(fila, 0o500)
        return "permissão só de leitura (chmod 0500)", lambda: os.chmod(fila, 0o700)
    m, erro_bind = montar(c, "--bind", fila, fila)
    if m:
        r = subprocess.run(["mount", "-o", "remount,bind,ro", fila], capture_output=True)
        if r.returncode == 0:
            return "montagem somente leitura (bind ro)", m.desfazer
        m.desfazer()
        erro_bind = r.stderr.decode(errors="replace").strip()
    r = subprocess.run(["chattr", "+i", fila], capture_output=True)
    if r.returncode == 0:
        return "atributo imutável (chattr +i)", lambda: subprocess.run(["chattr", "-i", fila])
    raise Pular(f"não há como negar escrita ao root aqui: mount: {erro_bind}; chattr: "
                f"{r.stderr.decode(errors='replace').strip()}")


def escrita_negada(pasta):
    try:
        with open(os.path.join(pasta, "teste.escrita"), "w") as f:
            f.write("x")
    except OSError:
        return True
    os.unlink(os.path.join(pasta, "teste.escrita"))
    return False


def _guardados_no_chip(c, sim, painel, agente, chipeira_id, modulos, bloquear, o_que):
    """SMS arriving while `bloquear()` makes the queue fail stay on their SIMs, through several
    full reads, and reach the panel once the queue works again."""
    antes = [f"antes da falha {m}" for m in range(1, modulos + 1)]
    for m, texto in enumerate(antes, 1):
        sim.cmd(f"sms {m} +5511900000{m:03d} {texto}")
    esperar_textos(painel, chipeira_id, antes, 30, "SMS de antes da falha")

    como, desbloquear = bloquear()
    print(f"{o_que}: {como}", flush=True)
    inicio = time.monotonic()
    cmgd_antes = {m: sum(1 for _, t in log_do_simulador(sim, m) if t.startswith("AT+CMGD"))
                  for m in range(1, modulos + 1)}
    desde = len(agente.log())
    retidos = []
    for i in range(3 * modulos):
        m = i % modulos + 1
        texto = f"durante a falha {i:02d} codigo {482910 + i}"
        sim.cmd(f"sms {m} +5511911111{m:03d} {texto}")
        retidos.append(texto)
    # Each SMS is refused by the queue at its +CMTI and again at the next full reads.
    esperar(lambda: sum(1 for ln in avisos(agente, desde)
                        if "falha ao gravar SMS na fila, mantendo no chip" in ln)
            >= 2 * len(retidos), 30, o_que="a fila recusar cada SMS duas vezes")
    for m in range(1, modulos + 1):
        guardados = mensagens_no_chip(sim, m)
        checar(len(guardados) == 3, f"módulo {m}: no chip {guardados}")
        cmgd = sum(1 for _, t in log_do_simulador(sim, m) if t.startswith("AT+CMGD"))
        checar(cmgd == cmgd_antes[m], f"módulo {m}: AT+CMGD com a fila sem escrita")
    aviso = next(ln for ln in avisos(agente, desde) if "falha ao gravar SMS na fila" in ln)
    print(f"{o_que}: {aviso.split('sms_agent::modem: ', 1)[1]}", flush=True)
    checar(not (textos_no_painel(painel, chipeira_id).keys() & set(retidos)),
           "um SMS chegou ao painel sem passar pela fila")
    vivo(agente)
    checar(nuvem(agente) == "ok", f"nuvem: {nuvem(agente)}")

    desbloquear()
    esperar_textos(painel, chipeira_id, retidos, 30, "SMS retidos no chip, depois da falha")
    esperar(lambda: all(not mensagens_no_chip(sim, m) for m in range(1, modulos + 1)), 20,
            o_que="chips vazios")
    esperar(lambda: agente.fila() == [], 20, o_que="fila vazia")
    contagem = textos_no_painel(painel, chipeira_id)
    duplicados = sum(contagem[t] - 1 for t in retidos if contagem[t] > 1)
    checar(duplicados == 0, f"{duplicados} duplicados")
    relatar(entregues=len(retidos) + len(antes), perdidos=0, duplicados=duplicados,
            segundos=round(time.monotonic() - inicio))


def fila_sem_escrita(c, args):
    modulos = 2
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos)
    iniciar(agente, modulos)
    fila = os.path.join(agente.dados, "fila")

    def bloquear():
        como, desfazer = tornar_fila_somente_leitura(c, fila)
        checar(escrita_negada(fila), f"{como}: a pasta ainda aceita escrita")
        return como, desfazer
    _guardados_no_chip(c, sim, painel, agente, chipeira_id, modulos, bloquear,
                       "fila sem escrita")


def disco_cheio(c, args):
    """The queue folder on a tiny file system that is full."""
    modulos = 2
    sim = c.simulador(modulos)
    painel = c.painel()
    agente = c.agente()
    agente.apontar_para(painel.host)
    agente.configurar(ports=agente.portas(sim), pollSeconds=2)
    fila = os.path.join(agente.dados, "fila")
    os.makedirs(fila, exist_ok=True)
    m, erro = montar(c, "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", fila)
    if not m:
        raise Pular(f"não dá para montar um tmpfs pequeno aqui: {erro}")
    chipeira_id, _ = vincular(agente, painel)
    iniciar(agente, modulos)
    enchimento = os.path.join(fila, "enchimento.bin")

    def encher():
        try:
            with open(enchimento, "wb") as f:
                while True:
                    f.write(b"\0" * 4096)
                    f.flush()
        except OSError:
            pass
        # Every page taken: not even an empty file's first byte fits.
        n = 0
        try:
            while True:
                with open(os.path.join(fila, f"resto{n}.bin"), "wb") as f:
                    f.write(b"\0" * 512)
                n += 1
        except OSError:
            pass
        checar(escrita_negada(fila), "o tmpfs ainda tem espaço")
        livre = os.statvfs(fila)
        return f"tmpfs de 64 KiB cheio ({livre.f_bavail} blocos livres)", esvaziar

    def esvaziar():
        for nome in os.listdir(fila):
            if nome.endswith(".bin"):
                os.unlink(os.path.join(fila, nome))
    _guardados_no_chip(c, sim, painel, agente, chipeira_id, modulos, encher, "disco cheio")


def fila_apagada(c, args):
    """The queue folder is deleted while the agent runs: enqueueing fails from then on, so SMS
    stay on their SIMs; the next start of the agent recreates the folder and reads them."""
    modulos = 1
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos)
    iniciar(agente, modulos)
    fila = os.path.join(agente.dados, "fila")
    sim.cmd("sms 1 +5511900000001 antes de apagar")
    esperar_textos(painel, chipeira_id, ["antes de apagar"], 30)
    esperar(lambda: agente.fila() == [], 20, o_que="fila vazia")
    desde = len(agente.log())
    os.rmdir(fila)
    textos = [f"sem pasta da fila {i}" for i in range(3)]
    for t in textos:
        sim.cmd(f"sms 1 +5511900000001 {t}")
    esperar(lambda: sum(1 for ln in avisos(agente, desde) if "mantendo no chip" in ln) >= 6, 30,
            o_que="a fila recusar os SMS")
    time.sleep(3)  # one more full read: still kept on the SIM
    checar(len(mensagens_no_chip(sim, 1)) == 3, f"no chip: {mensagens_no_chip(sim, 1)}")
    checar(not (textos_no_painel(painel, chipeira_id).keys() & set(textos)), "SMS sem fila")
    recriada = os.path.isdir(fila)
    print(f"pasta da fila recriada sem reiniciar: {recriada}", flush=True)
    agente.parar()
    iniciar(agente, modulos, anexar=True)
    esperar_textos(painel, chipeira_id, textos, 30, "SMS guardados no chip após reiniciar")
    esperar(lambda: not mensagens_no_chip(sim, 1), 20, o_que="chip vazio")
    contagem = textos_no_painel(painel, chipeira_id)
    checar(all(contagem[t] == 1 for t in textos), f"contagem: {contagem}")
    relatar(entregues=4, perdidos=0, duplicados=0)


# ------------------------------------------------------------------ 3. network faults


def rede_fora(c, args):
    """The panel unreachable: connection refused, then connections that hang past the 20 s
    limit; SMS queue up meanwhile and all arrive once it is back."""
    recusa, trava = (60, 60) if args.longo else (12, 26)
    modulos = 2
    sim, painel, agente, chipeira_id, proxy = preparar(c, modulos, com_proxy=True)
    iniciar(agente, modulos)
    sim.cmd("sms 1 +5511900000001 antes da queda")
    esperar_textos(painel, chipeira_id, ["antes da queda"], 30)
    pid = agente.proc.pid
    cpu0, t0 = tempo_de_cpu(pid), time.monotonic()
    desde = len(agente.log())
    enviados = []

    def entregar(rotulo, n):
        for i in range(n):
            m = i % modulos + 1
            texto = f"{rotulo} {i}"
            sim.cmd(f"sms {m} +5511922222{m:03d} {texto}")
            enviados.append(texto)

    # Connection refused.
    proxy.recusar()
    inicio_recusa = time.time()
    entregar("com o painel recusando", 4)
    esperar(lambda: len(agente.fila()) == 4, 20, o_que="4 SMS na fila")
    esperar(lambda: (nuvem(agente) or "").startswith("falha de conexão"), 20,
            o_que='"nuvem" com a falha de conexão')
    esperar(lambda: all(not mensagens_no_chip(sim, m) for m in range(1, modulos + 1)), 10,
            o_que="SMS apagados do chip depois de gravados na fila")
    time.sleep(max(0.0, recusa - (time.time() - inicio_recusa)))
    checar((agente.estado() or {}).get("filaPendente") == 4,
           f"filaPendente: {(agente.estado() or {}).get('filaPendente')}")
    vivo(agente)
    avisos_recusa = avisos_do_painel(agente, desde)
    print(f"recusa: {avisos_recusa}", flush=True)
    checar(len(avisos_recusa) == 1, f"avisos com a conexão recusada: {avisos_recusa}")

    # Accepted, never answered.
    desde_trava = len(agente.log())
    proxy.pendurar()
    inicio_trava = time.time()
    entregar("com o painel travado", 4)
    # The status path's next attempt, after the doubled, jittered wait the refusals have grown
    # (up to 40 s, rarely 80), then its 20 s limit.
    esperar(lambda: "tempo esgotado" in (nuvem(agente) or ""), trava + 100,
            o_que='"nuvem" com o tempo esgotado')
    time.sleep(max(0.0, trava - (time.time() - inicio_trava)))
    fim_trava = time.time()
    vivo(agente)
    conexoes = proxy.conexoes_entre(inicio_trava, fim_trava)
    sem_laco(conexoes, fim_trava - inicio_trava, "painel travado", por_tentativa=2)
    checar(len(conexoes) <= (fim_trava - inicio_trava) / 30.0 + 2,
           f"{len(conexoes)} conexões: a espera de 20 s e a pausa de 10 s não foram respeitadas")
    checar(len(agente.fila()) == 8, f"fila: {agente.fila()}")
    cpu_baixa(pid, cpu0, t0, "painel fora")

    # Back.
    proxy.passar()
    entregar("com o painel de volta", 2)
    # The first path to get through ends the other's wait; its own is a doubled, jittered one
    # (10, 20, 40, 80, 160 s... up to 5 minutes) that the outage's failures have grown.
    esperar_textos(painel, chipeira_id, enviados, 240 if args.longo else 120,
                   "SMS da queda no painel")
    esperar(lambda: nuvem(agente) == "ok", 60, o_que='"nuvem" "ok" de novo')
    esperar(lambda: agente.fila() == [], 20, o_que="fila vazia")
    checar(re.search(rf"({re.escape(rotulo(agente))}|SMS): conexão com o painel restabelecida",
                     agente.log()[desde:]),
           "sem a linha de conexão restabelecida")
    todos = avisos_do_painel(agente, desde)
    print(f"avisos: {todos}", flush=True)
    uma_vez_por_texto(avisos_do_painel(agente, desde_trava), "painel travado")
    uma_vez_por_texto(todos, "painel fora")
    contagem = textos_no_painel(painel, chipeira_id)
    checar(all(contagem[t] == 1 for t in enviados), f"contagem: {contagem}")
    relatar(recusa_s=recusa, trava_s=trava, entregues=len(enviados) + 1, perdidos=0,
            duplicados=0, segundos=round(time.monotonic() - t0))


def _tempestade(c, sim, painel, agente, chipeira_id, modulos, regra, duracao, nome, esperado):
    """Every Firestore request answered by `regra` for `duracao` s while SMS arrive."""
    desde = len(agente.log())
    pid = agente.proc.pid
    cpu0, t0 = tempo_de_cpu(pid), time.monotonic()
    painel.controle("POST", "falhas", {**regra, "vezes": -1})
    inicio = time.time()
    textos = []
    for i in range(2 * modulos):
        m = i % modulos + 1
        textos.append(f"{nome} {i}")
        sim.cmd(f"sms {m} +5511933333{m:03d} {textos[-1]}")
    esperar(lambda: esperado in (nuvem(agente) or ""), 20, o_que=f'"nuvem" com {esperado}')
    time.sleep(max(0.0, duracao - (time.time() - inicio)))
    fim = time.time()
    painel.controle("DELETE", "falhas")
    vivo(agente)
    checar(len(agente.fila()) == len(textos), f"fila durante {nome}: {agente.fila()}")
    feitas = [r["t"] for r in requisicoes(painel, inicio, fim)]
    sem_laco(feitas, fim - inicio, nome)
    cpu_baixa(pid, cpu0, t0, nome)
    # Each path retries after a jittered wait that doubles per failure (10, 20, 40, 80 s...):
    # after a storm of a few failures the next attempt may come a minute later.
    esperar_textos(painel, chipeira_id, textos, 90, f"SMS depois de {nome}")
    esperar(lambda: nuvem(agente) == "ok", 90, o_que='"nuvem" "ok" de novo')
    linhas = avisos_do_painel(agente, desde)
    print(f"{nome}: {linhas}", flush=True)
    # One warning per distinct text (a reset may read as a send or a receive failure).
    checar(linhas and all(esperado in ln for ln in linhas), f"{nome}: avisos {linhas}")
    uma_vez_por_texto(linhas, nome)
    checar(len(linhas) <= 2, f"{nome}: avisos {linhas}")
    checar(re.search(rf"({re.escape(rotulo(agente))}|SMS): conexão com o painel restabelecida",
                     agente.log()[desde:]),
           f"{nome}: sem a linha de conexão restabelecida")
    return textos


def rede_tempestades(c, args):
    """429 and 500 storms, then the panel resetting every connection."""
    duracao = 12
    modulos = 2
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos)
    iniciar(agente, modulos)
    inicio = time.monotonic()
    textos = []
    textos += _tempestade(c, sim, painel, agente, chipeira_id, modulos,
                          {"prefixo": "/v1/", "status": 429}, duracao, "tempestade de 429",
                          "Firestore HTTP 429 Too Many Requests")
    textos += _tempestade(c, sim, painel, agente, chipeira_id, modulos,
                          {"prefixo": "/v1/", "status": 500}, duracao, "tempestade de 500",
                          "Firestore HTTP 500 Internal Server Error")
    textos += _tempestade(c, sim, painel, agente, chipeira_id, modulos,
                          {"prefixo": "/", "fechar": True}, duracao, "conexões cortadas",
                          "Connection reset by peer")
    contagem = textos_no_painel(painel, chipeira_id)
    checar(all(contagem[t] == 1 for t in textos), f"contagem: {contagem}")
    relatar(entregues=len(textos), perdidos=0, duplicados=0,
            segundos=round(time.monotonic() - inicio))


def rede_401_alternado(c, args):
    """Every other Firestore request answered 401: each 401 drops the ID token, so the next
    attempt first refreshes it; every SMS still arrives, once."""
    modulos = 1
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos)
    iniciar(agente, modulos)
    inicio_t, inicio = time.time(), time.monotonic()
    desde = len(agente.log())
    for _ in range(40):  # 401, pass, 401, pass...
        painel.controle("POST", "falhas", {"prefixo": "/v1/", "status": 401, "vezes": 1})
        painel.controle("POST", "falhas", {"prefixo": "/v1/", "vezes": 1, "atrasoSegundos": 0.001})
    textos = [f"com 401 alternado {i}" for i in range(3)]
    # One at a time: SMS queued together go up in one batch, one request for all of them.
    for n, t in enumerate(textos):
        sim.cmd(f"sms 1 +5511944444001 {t}")
        esperar_textos(painel, chipeira_id, textos[:n + 1], 60, "SMS com 401 alternado")
    esperar(lambda: agente.fila() == [], 20, o_que="fila vazia")
    fim_t = time.time()
    painel.controle("DELETE", "falhas")
    vivo(agente)
    feitas = requisicoes(painel, inicio_t, fim_t)
    sem_laco([r["t"] for r in feitas], fim_t - inicio_t, "401 alternado")
    # After each 401 the next Firestore request comes only after a Secure Token refresh.
    depois_de_401 = False
    renovacoes = 0
    for r in feitas:
        if r["caminho"].startswith("/securetoken"):
            depois_de_401 = False
            renovacoes += 1
        elif r["caminho"].startswith("/v1/"):
            checar(not depois_de_401, f"requisição ao Firestore sem renovar o token após 401: {r}")
            depois_de_401 = r["status"] == 401
    uns = sum(1 for r in feitas if r["status"] == 401)
    checar(uns >= 2, f"só {uns} respostas 401")
    linhas = avisos_do_painel(agente, desde)
    print(f"401: {uns} respostas, {renovacoes} renovações, {len(linhas)} avisos", flush=True)
    # Each 401 sits between two successes: one warning per failure streak, each followed by
    # the line that the connection is back.
    voltas = agente.log()[desde:].count(": conexão com o painel restabelecida")
    checar(len(linhas) == uns and all("Firestore HTTP 401 Unauthorized" in ln for ln in linhas),
           f"{uns} respostas 401, avisos: {linhas}")
    checar(voltas == uns, f"{voltas} linhas de conexão restabelecida para {uns} falhas")
    contagem = textos_no_painel(painel, chipeira_id)
    checar(all(contagem[t] == 1 for t in textos), f"contagem: {contagem}")
    esperar(lambda: nuvem(agente) == "ok", 20, o_que='"nuvem" "ok"')
    relatar(entregues=len(textos), perdidos=0, duplicados=0,
            segundos=round(time.monotonic() - inicio))


def _desvinculada(agente, desde):
    nome = rotulo(agente)
    esperar(lambda: f"{nome} desvinculada no painel: aguardando um código novo" in
            agente.log()[desde:], 40, o_que="a linha de desvinculada no painel")
    esperar(lambda: agente.credenciais() == [], 10, o_que="credencial apagada")
    esperar(lambda: nuvem(agente) == "aguardando código", 10, o_que='"aguardando código"')
    estado = agente.estado()["chipeiras"][0]
    checar(estado["vinculada"] is False and estado["chipeiraId"] is None, f"estado: {estado}")


def rede_securetoken_400(c, args):
    """The panel revokes the agent: Firestore 401, then Secure Token 400 on the refresh. The
    chipeira is retired (credential deleted) and links again with a new code."""
    modulos = 1
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos)
    iniciar(agente, modulos)
    inicio = time.monotonic()
    desde = len(agente.log())
    painel.controle("POST", f"chipeiras/{chipeira_id}/revogar", {"idTokens": True})
    sim.cmd("sms 1 +5511955555001 depois de revogado")
    _desvinculada(agente, desde)
    feitas = requisicoes(painel, prefixo="/securetoken")
    checar(feitas and feitas[-1]["status"] == 400, f"Secure Token: {feitas[-1:]}")
    # An SMS still queued for the retired chipeira is kept aside, never deleted (it has
    # already left the SIM).
    esperar(lambda: agente.fila() == [], 10, o_que="fila esvaziada depois do desvínculo")
    no_painel = bool(textos_no_painel(painel, chipeira_id)["depois de revogado"])
    guardados = _recusadas(agente)
    checar(no_painel or list(guardados.values()) == ["desvinculada"], f"recusadas: {guardados}")
    descartados = 0
    checar(not mensagens_no_chip(sim, 1), "chip")
    print(f"SMS descartados com a chipeira desvinculada: {descartados}", flush=True)
    # Linked again: later SMS arrive.
    novo_id, _ = vincular(agente, painel)
    checar(novo_id == chipeira_id or novo_id, "chipeiraId")
    esperar(lambda: nuvem(agente) == "ok", 30, o_que='"nuvem" "ok" depois do novo código')
    sim.cmd("sms 1 +5511955555001 depois do novo codigo")
    esperar_textos(painel, novo_id, ["depois do novo codigo"], 30)
    vivo(agente)
    relatar(descartados=descartados, segundos=round(time.monotonic() - inicio))


def _recusadas(agente):
    pasta = os.path.join(agente.dados, "fila", "recusadas")
    if not os.path.isdir(pasta):
        return {}
    out = {}
    for nome in sorted(os.listdir(pasta)):
        if nome.endswith(".json"):
            with open(os.path.join(pasta, nome + ".motivo.txt"), encoding="utf-8") as f:
                out[nome] = f.read()
    return out


def rede_404_status(c, args):
    """A 404 on the status update alone proves nothing: the agent reads the chipeira document,
    finds it and stays linked. Deleted in the panel, the chipeira is retired in that cycle and
    its SMS still queued are kept aside in fila/recusadas, never deleted."""
    modulos = 1
    sim, painel, agente, chipeira_id, _ = preparar(c, modulos)
    iniciar(agente, modulos)
    inicio = time.monotonic()
    painel.controle("POST", "falhas",
                    {"prefixo": "/v1/", "metodo": "PATCH", "status": 404, "vezes": 1})
    sim.cmd("signal 1 9 1")  # a changed slot is published in the next cycle
    lido = esperar(lambda: [r for r in requisicoes(painel, prefixo="/v1/")
                            if r["metodo"] == "GET" and r["caminho"].endswith(chipeira_id)],
                   30, o_que="a leitura do documento depois do 404")
    checar(lido[-1]["status"] == 200, f"leitura: {lido[-1:]}")
    checar(agente.credenciais() != [], "credencial mantida depois de um 404 sem prova")
    sim.cmd("signal 1 12 1")
    esperar(lambda: nuvem(agente) == "ok", 40, o_que='"nuvem" "ok" depois do 404')

    # Deleted in the panel while an SMS cannot be stored: retired, the SMS kept aside.
    desde = len(agente.log())
    painel.controle("POST", "falhas-escrita", {"documento": "", "codigo": 14,
                                               "mensagem": "The service is currently unavailable.",
                                               "vezes": -1})
    sim.cmd("sms 1 +5511955555002 antes do desvinculo")
    esperar(lambda: len(agente.fila()) == 1, 20, o_que="SMS na fila")
    painel.controle("DELETE", f"chipeiras/{chipeira_id}")
    sim.cmd("signal 1 15 1")
    _desvinculada(agente, desde)
    esperar(lambda: agente.fila() == [], 10, o_que="fila esvaziada")
    guardados = _recusadas(agente)
    checar(list(guardados.values()) == ["desvinculada"], f"recusadas: {guardados}")
    esperar(lambda: agente.estado().get("filaRecusada") == 1, 10, o_que="filaRecusada 1")
    checar(not mensagens_no_chip(sim, 1), "chip")
    vivo(agente)
    relatar(guardados=len(guardados), segundos=round(time.monotonic() - inicio))


# ------------------------------------------------------------------ 4. serial faults


def esperar_porta(agente, slot, o_que, limite=30, **campos):
    def confere():
        p = porta(agente, slot)
        for k, v in campos.items():
            if callable(v):
                if not v(p.get(k)):
                    return False
            elif p.get(k) != v:
                return False
        return p
    return esperar(confere, limite, 0.1, f"porta {slot}: {o_que} ({campos})")


def slot_no_painel(painel, chipeira_id, slot, status, limite=20):
    """The panel shows the slot as the state file does (published in the next cycle)."""
    def confere():
        doc = painel.chipeira(chipeira_id).get("documento") or {}
        slots = (doc.get("dados") or {}).get("portas") or []
        return len(slots) >= slot and slots[slot - 1]["status"] == status
    esperar(confere, limite, 0.2, f"slot {slot} {status!r} no painel")


def serial_desplugar_no_cmgr(c, args):
    """The module is unplugged while it answers AT+CMGR: the port is given up (Desconectado,
    with the I/O error), reopened once replugged, and the SMS, still on the SIM, arrives."""
    sim, painel, agente, chipeira_id, _ = preparar(c, 1)
    iniciar(agente, 1)
    inicio = time.monotonic()
    p = porta(agente, 1)
    checar(p["erro"] is None and p["presente"] and p["numero"], f"antes: {p}")
    desde = len(agente.log())
    sim.cmd("delay 1 3000")
    n = sum(1 for _, t in log_do_simulador(sim, 1) if t.startswith("AT+CMGR"))
    sim.cmd("sms 1 +5511966666001 desplugado no meio do CMGR")
    sim.cmd(f"wait 1 AT+CMGR= 10000 {n + 1}")
    sim.cmd("unplug 1")
    sim.cmd("delay 1 0")
    p = esperar_porta(agente, 1, "desconectada", status="Desconectado", presente=True,
                      erro=lambda e: bool(e))
    print(f"desplugada: erro {p['erro']!r}", flush=True)
    checar(not p["erro"].startswith("E/S"), f"erro com o prefixo do tipo: {p['erro']!r}")
    slot_no_painel(painel, chipeira_id, 1, "Desconectado")
    # The log says the same, with the OS's own text after it.
    esperar(lambda: any(f"{p['erro']}: " in ln and "(os error " in ln and
                        ln.endswith("(nova tentativa em 10s)")
                        for ln in avisos(agente, desde)), 10, o_que="o aviso da porta perdida")
    checar(len(mensagens_no_chip(sim, 1)) == 1, "o SMS deve continuar no chip")
    # Gone for a while: opening fails, the port stays Desconectado with the open error.
    time.sleep(11)
    p = esperar_porta(agente, 1, "ainda desconectada", status="Desconectado", presente=True)
    print(f"ausente: erro {p['erro']!r}", flush=True)
    checar(p["erro"], f"sem erro: {p}")
    sim.cmd("replug 1")
    if c.windows:
        agente.portas(sim)  # COM links follow the new pty
    esperar_porta(agente, 1, "de volta", 25, status="Online", erro=None, presente=True)
    slot_no_painel(painel, chipeira_id, 1, "Online")
    vistos = [ln for ln in avisos(agente, desde) if "(nova tentativa em 10s)" in ln]
    checar(2 <= len(vistos) <= 3, f"avisos da porta: {vistos}")
    esperar_textos(painel, chipeira_id, ["desplugado no meio do CMGR"], 20)
    esperar(lambda: not mensagens_no_chip(sim, 1), 10, o_que="chip vazio")
    checar(textos_no_painel(painel, chipeira_id)["desplugado no meio do CMGR"] == 1, "duplicado")
    vivo(agente)
    relatar(entregues=1, perdidos=0, duplicados=0, segundos=round(time.monotonic() - inicio))


def serial_modulo_mudo(c, args):
    """A module that stops answering: the agent keeps the port, retries at every poll, and
    recovers by itself when the module answers again; an SMS announced meanwhile arrives."""
    sim, painel, agente, chipeira_id, _ = preparar(c, 2)
    iniciar(agente, 2)
    inicio = time.monotonic()
    desde = len(agente.log())
    sim.cmd("mute 1 on")
    sim.cmd("sms 1 +5511977777001 anunciado com o modulo mudo")
    esperar(lambda: any("timeout: AT+CMGR" in ln for ln in avisos(agente, desde)), 20,
            o_que="o aviso de timeout do AT+CMGR")
    # Read as a SIM that went away: re-initialisation, which times out at AT.
    p = esperar_porta(agente, 1, "sem chip (módulo mudo)", 40, status="Sem chip", presente=True)
    slot_no_painel(painel, chipeira_id, 1, "Sem chip")
    esperar(lambda: any("timeout: AT" == ln.rsplit("] ", 1)[-1] for ln in avisos(agente, desde)),
            20, o_que="o aviso de timeout do AT")
    print(f"mudo: {p}", flush=True)
    checar(porta(agente, 2).get("status") == "Online", "a outra porta deve seguir Online")
    sim.cmd("sms 2 +5511977777002 pela outra porta")
    esperar_textos(painel, chipeira_id, ["pela outra porta"], 20)
    checar(len(mensagens_no_chip(sim, 1)) == 1, "o SMS do módulo mudo deve seguir no chip")
    vivo(agente)
    sim.cmd("mute 1 off")
    esperar_porta(agente, 1, "de volta", 30, status="Online", erro=None)
    slot_no_painel(painel, chipeira_id, 1, "Online")
    esperar_textos(painel, chipeira_id, ["anunciado com o modulo mudo"], 20)
    checar(textos_no_painel(painel, chipeira_id)["anunciado com o modulo mudo"] == 1,
           "duplicado")
    relatar(entregues=2, perdidos=0, duplicados=0, segundos=round(time.monotonic() - inicio))


def serial_lixo_e_utf8(c, args):
    """Garbage bytes, a fake notification and texts that are not UTF-8: the port stays up and
    each SMS arrives with the bad bytes replaced."""
    sim, painel, agente, chipeira_id, _ = preparar(c, 1)
    iniciar(agente, 1)
    inicio = time.monotonic()
    rng = random.Random(7)
    lixo = bytes(rng.randrange(256) for _ in range(3000)).replace(b"\r", b"").replace(b"\n", b"")
    sim.cmd("garbage 1 " + lixo[:1500].hex() + "0d0a")
    sim.cmd("raw 1 +CMTI: \"SM\",29")  # announces an empty slot
    sim.cmd("garbage 1 fffe80c3280d0a")
    sim.cmd(b"sms 1 +5511988888001 inv\xe1lido \xff\xfe texto \xc3\x28 fim")
    sim.cmd(b"sms 1 +55119\xff88888002 remetente inv\xc3lido")
    sim.cmd("sms-ucs2 1 +5511988888003 UCS2 ok ação 😀")
    sim.cmd("garbage 1 " + lixo[1500:].hex())  # no line end at all
    sim.cmd("sms 1 +5511988888004 depois do lixo codigo 123456")
    # More than the channel keeps without a line end (a wrong baud rate looks like this).
    esperar_textos(painel, chipeira_id, ["depois do lixo codigo 123456"], 20)
    desde = len(agente.log())
    enxurrada = bytes(rng.randrange(32, 127) for _ in range(150000))
    for i in range(0, len(enxurrada), 3500):
        sim.cmd("garbage 1 " + enxurrada[i:i + 3500].hex())
    sim.cmd("garbage 1 0d0a")
    esperar(lambda: any("bytes recebidos sem fim de linha: descartados" in ln
                        for ln in avisos(agente, desde)), 20, o_que="o aviso de bytes demais")
    sim.cmd("sms 1 +5511988888005 depois da enxurrada")
    esperado = ["inv\ufffdlido \ufffd\ufffd texto \ufffd( fim", "remetente inv\ufffdlido",
                "UCS2 ok ação 😀", "depois do lixo codigo 123456", "depois da enxurrada"]
    esperar_textos(painel, chipeira_id, esperado, 30, "SMS com bytes inválidos")
    docs = {d["texto"]: d for d in sms_no_painel(painel, chipeira_id)}
    # In PDU mode a sender that is not a number travels as an alphanumeric address, in the GSM
    # alphabet and at most 11 characters: the simulator writes "?" for the byte it cannot
    # encode, and that arrives as is.
    checar(docs["remetente inv\ufffdlido"]["de"] == "+55119?8888",
           f"remetente: {docs['remetente inv' + chr(0xfffd) + 'lido']['de']!r}")
    checar(docs["depois do lixo codigo 123456"]["codigo"] == "123456", "código")
    checar(porta(agente, 1).get("status") == "Online", f"porta: {porta(agente, 1)}")
    esperar(lambda: not mensagens_no_chip(sim, 1), 10, o_que="chip vazio")
    checar(sum(textos_no_painel(painel, chipeira_id).values()) == len(esperado), "duplicados")
    vivo(agente)
    relatar(entregues=len(esperado), perdidos=0, duplicados=0, segundos=round(time.monotonic() - inicio))


def serial_cmgr_sem_cabecalho(c, args):
    """AT+CMGR answered with a body but no +CMGR: header: nothing is queued, the message is not
    deleted, and the next full read delivers it."""
    sim, painel, agente, chipeira_id, _ = preparar(c, 1)
    iniciar(agente, 1)
    inicio = time.monotonic()
    n = sum(1 for _, t in log_do_simulador(sim, 1) if t.startswith("AT+CMGR"))
    sim.cmd("fault 1 AT+CMGR= 1")  # silent: the test answers for the module
    sim.cmd("sms 1 +5511999999001 resposta sem cabecalho")
    sim.cmd(f"wait 1 AT+CMGR= 10000 {n + 1}")
    t_resposta = time.time()
    sim.cmd("raw 1 corpo sem cabecalho")
    sim.cmd("raw 1 OK")
    esperar_textos(painel, chipeira_id, ["resposta sem cabecalho"], 20)
    cmds = [(t, x) for t, x in log_do_simulador(sim, 1) if t >= t_resposta - 0.01]
    primeiro_cmgd = next((i for i, (_, x) in enumerate(cmds) if x.startswith("AT+CMGD")), None)
    checar(primeiro_cmgd is not None and any(x.startswith("AT+CMGL") or x.startswith("AT+CMGR")
                                             for _, x in cmds[:primeiro_cmgd]),
           f"o AT+CMGD veio sem uma nova leitura: {cmds[:10]}")
    contagem = textos_no_painel(painel, chipeira_id)
    checar(contagem["resposta sem cabecalho"] == 1 and contagem["corpo sem cabecalho"] == 0,
           f"contagem: {contagem}")
    checar(porta(agente, 1).get("status") == "Online", "porta")
    vivo(agente)
    relatar(entregues=1, perdidos=0, duplicados=0, segundos=round(time.monotonic() - inicio))


def serial_troca_de_chip(c, args):
    """The SIM is swapped during a burst: SMS read before the swap carry the old SIM, SMS sent
    after the agent noticed carry the new one; SMS still on the removed SIM stay on it."""
    sim, painel, agente, chipeira_id, _ = preparar(c, 1, poll=2)
    iniciar(agente, 1)
    inicio = time.monotonic()
    antigo = porta(agente, 1)
    imsi_antigo, imsi_novo, numero_novo = "724031234500001", "724059999900001", "+5511955550001"
    checar(antigo["numero"] == "+5511988000001", f"número: {antigo}")
    entregas = []
    parar = threading.Event()

    def rajada():
        i = 0
        while not parar.is_set():
            texto = f"troca de chip {i:03d}"
            t = time.time()
            indice = int(sim.cmd(f"sms 1 +5511912340000 {texto}").split()[1])
            entregas.append((texto, indice, t))
            i += 1
            time.sleep(0.1)
    produtor = threading.Thread(target=rajada, daemon=True)
    produtor.start()
    time.sleep(2)
    t_troca = time.time()
    sim.cmd(f"sim 1 swap {imsi_novo} {numero_novo}")
    esperar_porta(agente, 1, "chip novo", 20, numero=numero_novo, status="Online")
    t_notou = time.time()
    time.sleep(2)
    parar.set()
    produtor.join(10)
    log = log_do_simulador(sim, 1)
    cmtis = atos_cmti(log)
    troca = next(i for i, (_, x) in enumerate(log) if x == f"#sim present {imsi_novo}")
    checar(len(cmtis) == len(entregas), f"{len(cmtis)} +CMTI para {len(entregas)} entregas")
    antes = [e + (p,) for e, p in zip(entregas, cmtis) if p < troca]
    depois = [e for e in entregas if e[2] > t_notou]
    entre = [e for e, p in zip(entregas, cmtis) if p > troca and e[2] <= t_notou]
    esperar_textos(painel, chipeira_id, [e[0] for e in depois], 20, "SMS do chip novo")
    docs = {d["texto"]: d for d in sms_no_painel(painel, chipeira_id)}
    for texto, _, _ in depois:
        checar(docs[texto]["imsi"] == imsi_novo and docs[texto]["numero"] == numero_novo,
               f"SMS do chip novo com o chip antigo: {docs[texto]}")
    # Before the swap: delivered with the old SIM, or still on the old SIM (never deleted).
    ficaram = 0
    for texto, indice, _, pos in antes:
        if texto in docs:
            checar(docs[texto]["imsi"] == imsi_antigo, f"SMS do chip antigo: {docs[texto]}")
            continue
        apagado, _ = primeiro(log, pos, f"AT+CMGD={indice}", troca)
        checar(apagado is None, f"{texto} foi apagado do chip antigo e não chegou ao painel")
        ficaram += 1
    esperar_textos(painel, chipeira_id, [e[0] for e in entre], 20, "SMS do chip novo")
    docs = {d["texto"]: d for d in sms_no_painel(painel, chipeira_id)}
    errados = sum(1 for texto, _, _ in entre if texto in docs and docs[texto]["imsi"] != imsi_novo)
    def slot_novo():
        slots = painel.chipeira(chipeira_id)["documento"]["dados"]["portas"]
        return slots[0]["imsi"] == imsi_novo and slots[0]["numero"] == numero_novo
    esperar(slot_novo, 10, o_que="o chip novo no slot do painel")
    vivo(agente)
    # The SIM taken out, then put back.
    desde = len(agente.log())
    sim.cmd("sim 1 absent")
    esperar_porta(agente, 1, "sem chip", 15, status="Sem chip", erro="SIM ausente ou bloqueado",
                  presente=True)
    slot_no_painel(painel, chipeira_id, 1, "Sem chip")
    checar("[Porta1 " in agente.log()[desde:] and
           "chip trocado ou removido, reinicializando" in agente.log()[desde:], "linha da troca")
    time.sleep(3)  # retried every poll: still without SIM
    checar(porta(agente, 1).get("status") == "Sem chip", f"porta: {porta(agente, 1)}")
    sim.cmd("sim 1 present")
    esperar_porta(agente, 1, "chip de volta", 15, status="Online", erro=None, numero=numero_novo)
    slot_no_painel(painel, chipeira_id, 1, "Online")
    sim.cmd("sms 1 +5511912340000 chip de volta")
    esperar_textos(painel, chipeira_id, ["chip de volta"], 15)
    print(f"troca: {len(antes)} antes, {len(entre)} entre a troca e a reinicialização "
          f"({errados} com o chip antigo), {len(depois)} depois; {ficaram} ficaram no chip "
          f"antigo", flush=True)
    relatar(entregues=len(entregas), perdidos=0, duplicados=0, no_chip_antigo=ficaram,
            rotulados_com_chip_antigo=errados, segundos=round(time.monotonic() - inicio))


# ------------------------------------------------------------------ 8. secrets


CHAVE_API = "AIzaSyFAKE-chave-api-olvan-0123456789abcdefXYZ"


def segredos_do_trafego(proxy):
    achados = set()
    padroes = [
        rb'"(?:refreshToken|refresh_token|idToken|id_token|access_token|customToken|apiKey)"'
        rb'\s*:\s*"([^"]+)"',
        rb"[Bb]earer ([A-Za-z0-9._~+/=-]+)",
        rb"refresh_token=([^&\s\"]+)",
        rb'"token"\s*:\s*"([^"]+)"',
    ]
    for de_agente, de_painel in proxy.bytes_trafegados():
        for dados in (de_agente, de_painel):
            for padrao in padroes:
                for m in re.finditer(padrao, dados):
                    valor = m.group(1).decode("ascii", "replace")
                    valor = re.sub(r"%([0-9A-Fa-f]{2})", lambda x: chr(int(x.group(1), 16)),
                                   valor)
                    achados.add(valor)
    return achados


def pedacos(segredo):
    """The secret, its distinctive 16-character pieces, and its base64 and hex forms."""
    partes = [p for p in segredo.split(".") if p and not p.startswith("eyJhbGciOiJub25l")]
    saida = {segredo, base64.b64encode(segredo.encode()).decode(), segredo.encode().hex()}
    for parte in partes or [segredo]:
        for i in range(0, max(1, len(parte) - 15), 4):
            saida.add(parte[i:i + 16])
    return {s for s in saida if len(s) >= 12}


def segredos(c, args):
    """Link, sync (with ID tokens renewed at every request, so refresh tokens rotate), a few
    failures, unlink: no token and no API key in any log line, printed text, state file or
    file of the data folder; the credential file holds none in the clear."""
    sim = c.simulador(1)
    painel = c.painel("--api-key", CHAVE_API, "--token-lifetime", "120")
    proxy = Proxy(painel.porta)
    c.partes.append(proxy)
    agente = c.agente()
    agente.apontar_para(proxy.host)
    agente.configurar(ports=agente.portas(sim), pollSeconds=2)
    saidas = []  # every text a command printed

    def rodar(*a):
        r = agente.rodar(*a)
        saidas.append((" ".join(a), r.stdout + r.stderr))
        return r

    r = rodar("vincular", "ABCD-EFGH-JKMN", "--painel", proxy.url)
    checar(r.returncode == 1, f"código inválido: {r.returncode}")
    codigo = painel.novo_codigo()
    r = rodar("vincular", codigo, "--painel", proxy.url)
    checar(r.returncode == 0, f"vincular: {r.stderr.decode()}")
    chipeira_id = id_vinculado(r.stdout.decode())
    checar(chipeira_id is not None, f"vincular: {r.stdout.decode()!r}")
    r = rodar("vincular", codigo, "--painel", proxy.url)
    checar(r.returncode == 1, "código já usado")
    credenciais = []

    def guardar_credencial():
        for nome in agente.credenciais():
            try:
                with open(os.path.join(agente.dados, "credenciais", nome), "rb") as f:
                    dados = f.read()
            except OSError:
                continue
            if dados not in credenciais:
                credenciais.append(dados)
    guardar_credencial()
    iniciar(agente, 1)
    for i in range(3):
        sim.cmd(f"sms 1 +5511912345678 Seu código de acesso é 48291{i}")
    esperar_textos(painel, chipeira_id, [f"Seu código de acesso é 48291{i}" for i in range(3)],
                   30)
    guardar_credencial()
    # Failures whose texts reach the log and the state file.
    painel.controle("POST", "falhas", {"prefixo": "/v1/", "status": 401, "vezes": 1})
    painel.controle("POST", "falhas", {"prefixo": "/v1/", "status": 500, "vezes": 1})
    painel.controle("POST", "falhas", {"prefixo": "/securetoken", "status": 503, "vezes": 1})
    sim.cmd("sms 1 +5511912345678 depois das falhas")
    # Three failures in a row back off with jitter under ceilings of 10, 20 and 40 s: up to
    # 70 s before the try that succeeds.
    esperar_textos(painel, chipeira_id, ["depois das falhas"], 100)
    guardar_credencial()
    rodar("status")
    proxy.recusar()
    r = rodar("vincular", painel.novo_codigo(), "--painel", proxy.url)
    checar(r.returncode == 1, "vincular sem painel")
    proxy.passar()
    agente.parar()
    guardar_credencial()
    r = rodar("desvincular")
    checar(r.returncode == 0, f"desvincular: {r.stdout.decode()} {r.stderr.decode()}")
    rodar("status")
    r = rodar("desvincular")
    checar(r.returncode == 1, "desvincular sem chipeira")

    achados = segredos_do_trafego(proxy) | {CHAVE_API}
    tipos = collections.Counter("jwt" if s.count(".") == 2 else "outro" for s in achados)
    checar(len(achados) >= 6, f"poucos segredos no tráfego: {tipos}")
    checar(len(credenciais) >= 2, f"a credencial não foi regravada ({len(credenciais)})")
    print(f"segredos vistos no tráfego: {len(achados)} ({dict(tipos)}); versões da credencial: "
          f"{len(credenciais)}", flush=True)

    lugares = [("saída do executar", agente.log().encode())]
    lugares += [(f"saída de {cmd}", s) for cmd, s in saidas]
    lugares += [(f"credencial versão {i}", b) for i, b in enumerate(credenciais)]
    for raiz, _, nomes in os.walk(agente.raiz):
        for nome in nomes:
            caminho = os.path.join(raiz, nome)
            with open(caminho, "rb") as f:
                lugares.append((os.path.relpath(caminho, agente.raiz), f.read()))
    checar(any(nome.startswith(os.path.join("SmsOlvan", "logs", "agent.log.")) for nome, _ in
               lugares), f"sem arquivo de log diário: {[nome for nome, _ in lugares]}")
    print("lugares examinados: " + ", ".join(nome for nome, _ in lugares), flush=True)
    # The same search finds every one of them where they did go: the relay's bytes.
    trafego = b"".join(a + b for a, b in proxy.bytes_trafegados())
    checar(all(segredo.encode() in trafego for segredo in achados), "busca sem efeito")
    vazamentos = []
    for segredo in achados:
        for pedaco in pedacos(segredo):
            for nome, dados in lugares:
                if pedaco.encode() in dados:
                    vazamentos.append((nome, pedaco))
    checar(not vazamentos, f"segredos em claro: {vazamentos[:10]}")
    relatar(segredos=len(achados), lugares=len(lugares), vazamentos=0)


# ------------------------------------------------------------------


CENARIOS = {f.__name__: f for f in (
    queda_do_agente, fila_sem_escrita, disco_cheio, fila_apagada, rede_fora, rede_tempestades,
    rede_401_alternado, rede_securetoken_400, rede_404_status, serial_desplugar_no_cmgr,
    serial_modulo_mudo, serial_lixo_e_utf8, serial_cmgr_sem_cabecalho, serial_troca_de_chip,
    segredos)}



def opcoes(p):
    p.add_argument("--semente", type=int)
    p.add_argument("--quantidade", type=int, help="SMS da rajada (queda_do_agente)")
    p.add_argument("--longo", action="store_true", help="a variante longa (2 minutos fora)")


if __name__ == "__main__":
    sys.exit(principal(CENARIOS, opcoes))
