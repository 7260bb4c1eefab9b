"""Pieces of an end-to-end scenario: the modem simulator, the local panel and the real agent
binary (native, or sms-agent.exe under Wine with COM ports linked to the simulator's ptys).

Every wait is bounded; everything started is stopped when the scenario ends.
"""

import json
import os
import shutil
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


PULAR = 77  # CTest's SKIP_RETURN_CODE for these scripts



# What `vincular` says after the link: the service's text when it runs (always on Windows);
# on Linux, with no service running, how to start one.
FIM_VINCULO_SERVICO = "O serviço conecta sozinho em alguns segundos."
FIM_VINCULO_SEM_SERVICO = ("O serviço não está rodando: ele só conecta depois de `sudo sms-agent "
                           "instalar` ou `sudo systemctl enable --now sms-olvan-agent`; para "
                           "testar agora, rode `sms-agent executar`.")


def id_vinculado(saida):
    """The chipeiraId of `vincular`'s line, or None when the line is not one of the two."""
    for fim in (FIM_VINCULO_SERVICO, FIM_VINCULO_SEM_SERVICO):
        m = re.fullmatch(r"Chipeira vinculada \((.+)\)\. " + re.escape(fim) + r"\n", saida)
        if m:
            return m.group(1)
    return None

class Falhou(AssertionError):
    pass


class Pular(Exception):
    """The scenario cannot run on this machine (the reason is printed)."""


def checar(condicao, mensagem):
    if not condicao:
        raise Falhou(mensagem)


def esperar(condicao, limite=20.0, passo=0.05, o_que="condição"):
    fim = time.monotonic() + limite
    while time.monotonic() < fim:
        valor = condicao()
        if valor:
            return valor
        time.sleep(passo)
    raise Falhou(f"tempo esgotado ({limite} s) esperando: {o_que}")


def terminar(proc, limite=10):
    """SIGTERM, then SIGKILL after the limit; waits for the end."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(limite)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Simulador:
    def __init__(self, exe, modulos, pasta):
        self.pasta = pasta
        self.links = os.path.join(pasta, "links")
        self.socket = os.path.join(pasta, "sim.sock")
        self.saida = open(os.path.join(pasta, "modem-sim.log"), "wb")
        self.proc = subprocess.Popen(
            [exe, "--modules", str(modulos), "--links-dir", self.links, "--control", self.socket,
             "--no-stdin"], stdin=subprocess.DEVNULL, stdout=self.saida, stderr=subprocess.STDOUT)
        esperar(lambda: os.path.exists(self.socket), 10, o_que="socket do simulador")
        self.modulos = modulos

    def cmd(self, linha):
        # bytes too, for texts that are not valid UTF-8
        dados = linha if isinstance(linha, bytes) else linha.encode()
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(self.socket)
            s.sendall(dados + b"\n")
            resposta = b""
            while not resposta.endswith(b"\n"):
                parte = s.recv(65536)
                if not parte:
                    break
                resposta += parte
        texto = resposta.decode("utf-8", "replace")
        if texto.startswith("erro"):
            raise Falhou(f"simulador recusou {linha!r}: {texto}")
        return texto

    def pty(self, n):
        return os.path.realpath(os.path.join(self.links, f"modem{n}"))

    def link(self, n):
        return os.path.join(self.links, f"modem{n}")

    def parar(self):
        terminar(self.proc)
        self.saida.close()


class Painel:
    def __init__(self, pasta, extra=()):
        self.arquivo_porta = os.path.join(pasta, "painel.porta")
        self.saida = open(os.path.join(pasta, "painel.log"), "wb")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "painel-dev", "painel_dev.py"),
             "--port", "0", "--port-file", self.arquivo_porta, *extra],
            stdin=subprocess.DEVNULL, stdout=self.saida, stderr=subprocess.STDOUT)
        esperar(lambda: os.path.exists(self.arquivo_porta), 10, o_que="porta do painel")
        with open(self.arquivo_porta) as f:
            self.porta = int(f.read().strip())
        self.host = f"127.0.0.1:{self.porta}"
        self.url = f"http://{self.host}"

    def controle(self, metodo, caminho, corpo=None):
        dados = None if corpo is None else json.dumps(corpo).encode()
        req = urllib.request.Request(f"{self.url}/_control/{caminho}", data=dados, method=metodo,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            texto = r.read().decode()
        return json.loads(texto) if texto else {}

    def novo_codigo(self):
        return self.controle("POST", "codigos", {})["formatado"]

    def chipeira(self, chipeira_id):
        return self.controle("GET", f"chipeiras/{chipeira_id}?sms=1000")

    def parar(self):
        terminar(self.proc)
        self.saida.close()


class Agente:
    """The agent binary with its own data folder. `comando` is the command prefix: the native
    binary, or [wine-run, prefix, sms-agent.exe] for the Windows build."""

    def __init__(self, comando, pasta, windows=False):
        self.comando = list(comando)
        self.windows = windows
        self.env = dict(os.environ)
        self.env["NO_COLOR"] = "1"
        if windows:
            # Wine sets ProgramData itself (C:\ProgramData of the prefix): use that folder,
            # emptied for each scenario.
            self.prefixo_wine = os.path.abspath(comando[1])
            self.raiz = os.path.join(self.prefixo_wine, "drive_c", "ProgramData")
            shutil.rmtree(os.path.join(self.raiz, "SmsOlvan"), ignore_errors=True)
            self.env["SMS_WINE_PASSENV"] = ("NO_COLOR FIREBASE_AUTH_EMULATOR_HOST "
                                            "FIRESTORE_EMULATOR_HOST SPDLOG_LEVEL")
        else:
            self.raiz = os.path.join(pasta, "ProgramData")
            self.env["ProgramData"] = self.raiz
        self.dados = os.path.join(self.raiz, "SmsOlvan")
        os.makedirs(self.raiz, exist_ok=True)
        self.proc = None
        self.saida_path = os.path.join(pasta, "agente.log")

    def apontar_para(self, host_auth, host_firestore=None):
        self.env["FIREBASE_AUTH_EMULATOR_HOST"] = host_auth
        self.env["FIRESTORE_EMULATOR_HOST"] = host_firestore or host_auth

    def portas(self, simulador):
        """Port names for config.json: the links on Linux; COM ports mapped to the ptys under
        Wine (the prefix's dosdevices/comN)."""
        if not self.windows:
            return [simulador.link(n) for n in range(1, simulador.modulos + 1)]
        nomes = []
        dosdevices = os.path.join(self.prefixo_wine, "dosdevices")
        os.makedirs(dosdevices, exist_ok=True)
        for n in range(1, simulador.modulos + 1):
            numero = 10 + n
            destino = os.path.join(dosdevices, f"com{numero}")
            if os.path.lexists(destino):
                os.unlink(destino)
            # The module's stable link, not its pty: a pty number freed by an unplug can be
            # taken at once by another simulator on this machine.
            os.symlink(simulador.link(n), destino)
            nomes.append(f"COM{numero}")
        return nomes

    def configurar(self, **valores):
        os.makedirs(self.dados, exist_ok=True)
        with open(os.path.join(self.dados, "config.json"), "w") as f:
            json.dump(valores, f)

    def rodar(self, *args, limite=120):
        return subprocess.run(self.comando + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limite)

    def executar(self, anexar=False):
        """anexar: keep the terminal output of earlier runs (restarts after a kill)."""
        self.saida = open(self.saida_path, "ab" if anexar else "wb")
        self.proc = subprocess.Popen(self.comando + ["executar"], env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=self.saida,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def log(self):
        with open(self.saida_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def estado(self):
        try:
            with open(os.path.join(self.dados, "estado.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def fila(self):
        pasta = os.path.join(self.dados, "fila")
        if not os.path.isdir(pasta):
            return []
        return sorted(n for n in os.listdir(pasta) if n.endswith(".json"))

    def credenciais(self):
        pasta = os.path.join(self.dados, "credenciais")
        if not os.path.isdir(pasta):
            return []
        return sorted(n for n in os.listdir(pasta) if n.endswith(".bin"))

    def matar(self):
        """SIGKILL, as a crash or a power cut of the process would end it."""
        if self.proc is None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait(15)
        self.saida.close()
        self.proc = None

    def parar(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGINT if not self.windows else signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.windows:
            subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": self.prefixo_wine},
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.saida.close()
        self.proc = None


class Cenario:
    """Owns a temporary folder and everything started in it."""

    def __init__(self, comando_agente, simulador_exe=None, windows=False):
        self.pasta = tempfile.mkdtemp(prefix="sms-e2e-")
        self.comando_agente = comando_agente
        self.simulador_exe = simulador_exe
        self.windows = windows
        self.partes = []

    def __enter__(self):
        return self

    def simulador(self, modulos):
        s = Simulador(self.simulador_exe, modulos, self.pasta)
        self.partes.append(s)
        return s

    def painel(self, *extra):
        p = Painel(self.pasta, extra)
        self.partes.append(p)
        return p

    def agente(self):
        a = Agente(self.comando_agente, self.pasta, self.windows)
        self.partes.append(a)
        return a

    def __exit__(self, tipo, valor, tb):
        for parte in reversed(self.partes):
            try:
                parte.parar()
            except Exception as e:  # keep stopping the others
                print(f"ao parar {type(parte).__name__}: {e}")
        if tipo is not None:
            for nome in ("agente.log", "modem-sim.log", "painel.log"):
                caminho = os.path.join(self.pasta, nome)
                if os.path.exists(caminho):
                    with open(caminho, "rb") as f:
                        print(f"--- {nome} ---\n" + f.read().decode("utf-8", "replace")[-6000:])
        shutil.rmtree(self.pasta, ignore_errors=True)
        return False


def principal(cenarios, opcoes=None):
    """The entry of a script of simulator scenarios:

        script.py [--cenario NOME] --simulador MODEM_SIM [--windows] [opções] -- AGENTE [ARGS...]

    Runs cenarios[NOME](cenario, args) (NOME may be left out when there is only one). Exit 0
    on success, 77 (skipped) when the simulator is not built or the scenario raises Pular, 1 on
    failure."""
    import argparse
    p = argparse.ArgumentParser()
    unico = next(iter(cenarios)) if len(cenarios) == 1 else None
    p.add_argument("--cenario", required=unico is None, default=unico, choices=sorted(cenarios))
    p.add_argument("--simulador", required=True)
    p.add_argument("--windows", action="store_true", help="sms-agent.exe sob o Wine")
    if opcoes:
        opcoes(p)
    p.add_argument("agente", nargs="+")
    args = p.parse_args()
    if not os.path.exists(args.simulador):
        print(f"simulador ausente: {args.simulador} (o build linux vem antes)")
        return PULAR
    inicio = time.monotonic()
    try:
        with Cenario(args.agente, args.simulador, args.windows) as c:
            cenarios[args.cenario](c, args)
    except Pular as e:
        print(f"pulado: {e}")
        return PULAR
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    print(f"{args.cenario}: ok em {time.monotonic() - inicio:.0f} s")
    return 0
