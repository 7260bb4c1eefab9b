#!/usr/bin/env python3
"""The Windows service end to end: the real sms-agent.exe installed, run and removed by Wine's
service manager, in a Wine prefix of its own that is created for the scenario and deleted after.

    servico_wine.py --cenario NOME --wine-run WINE_RUN --pasta DIR [--simulador MODEM_SIM] -- EXE

Exit 0 on success, 77 when the scenario cannot run here (printed reason), 1 on failure.

Wine facts the scenarios rely on (Debian's wine 8.0):
- the wineserver is kept alive (SMS_WINE_PERSIST) so the service is not killed when the last
  ordinary Wine process ends, and it is stopped at the end (an AUTO_START service would start
  again at the next boot of the prefix);
- services get their environment from the system environment in the registry, not from ours;
  the emulator variables are put there and the server restarted before anything is installed;
- Wine gives services ProgramData=C:\\users\\Public (Windows gives them C:\\ProgramData like
  everyone else): that folder's SmsOlvan is linked to C:\\ProgramData\\SmsOlvan, so the
  commands and the service share one data folder as they do on Windows.
"""

import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import PULAR, Falhou, Painel, Simulador, checar, esperar  # noqa: E402

SERVICO = "SmsOlvanAgent"
DADOS_WIN = "C:\\ProgramData\\SmsOlvan"
AMBIENTE_SISTEMA = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"

LINHA_REMOCAO = (f'Serviço "{SERVICO}" removido. A credencial e a fila continuam em '
                 f"{DADOS_WIN}.\n")
LINHAS_INSTALACAO = (f'Serviço "{SERVICO}" instalado em {DADOS_WIN}\\sms-agent.exe e iniciado.\n'
                     f"Ele inicia junto com o Windows. Logs: {DADOS_WIN}\\logs\n")


class Windows:
    """One Wine prefix with its own wineserver, and the agent's commands run in it."""

    def __init__(self, wine_run, exe, pasta):
        self.wine_run = wine_run
        self.exe = exe
        self.prefixo = os.path.join(pasta, "prefixo")
        self.env = dict(os.environ)
        if os.path.isdir(self.prefixo):
            # A run that was killed leaves its server (and service) behind for a while.
            self.wineserver("-k")
            self.wineserver("-w")
        shutil.rmtree(self.prefixo, ignore_errors=True)
        for resto in (self.prefixo + ".lock", self.prefixo + ".boot.log"):
            if os.path.exists(resto):
                os.unlink(resto)
        os.makedirs(self.prefixo)
        self.env.update({
            "SMS_WINE_PERSIST": "900",
            "SMS_WINE_PASSENV": "NO_COLOR FIREBASE_AUTH_EMULATOR_HOST FIRESTORE_EMULATOR_HOST",
            "NO_COLOR": "1",
        })
        for nome in ("FIREBASE_AUTH_EMULATOR_HOST", "FIRESTORE_EMULATOR_HOST"):
            self.env.pop(nome, None)
        self.wine("cmd.exe", "/c", "exit")  # boots the prefix
        self.dados = os.path.join(self.prefixo, "drive_c", "ProgramData", "SmsOlvan")
        os.makedirs(self.dados)
        os.symlink(self.dados, os.path.join(self.prefixo, "drive_c", "users", "Public", "SmsOlvan"))

    # ---- running things ----

    def wine(self, programa, *args, limite=120):
        return subprocess.run([self.wine_run, self.prefixo, programa, *args], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=limite)

    def agente(self, *args, limite=120):
        r = self.wine(self.exe, *args, limite=limite)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def copia_instalada(self, *args, limite=120):
        r = self.wine(DADOS_WIN + "\\sms-agent.exe", *args, limite=limite)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def wineserver(self, *args):
        env = {**self.env, "WINEPREFIX": self.prefixo}
        subprocess.run(["wineserver", *args], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def ambiente_dos_servicos(self, **valores):
        """Puts variables into the system environment and restarts the server, so that the
        service manager (and every service it starts) has them."""
        for nome, valor in valores.items():
            r = self.wine("reg", "add", AMBIENTE_SISTEMA, "/v", nome, "/d", valor, "/f")
            checar(r.returncode == 0, f"reg add {nome}: {r.stderr.decode()}")
        self.wineserver("-k")
        self.wineserver("-w")
        self.wine("cmd.exe", "/c", "exit")

    def apontar_comandos(self, host):
        self.env["FIREBASE_AUTH_EMULATOR_HOST"] = host
        self.env["FIRESTORE_EMULATOR_HOST"] = host

    # ---- looking at it ----

    def estado_servico(self):
        """The SCM's state name (RUNNING, STOPPED...) or None when there is no such service."""
        r = self.wine("sc", "query", SERVICO)
        m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", r.stdout.decode("utf-8", "replace"))
        return m.group(1) if m else None

    def configuracao_do_servico(self):
        """The service's registry values as reg.exe prints them (OEM code page; Wine's sc has
        no qc)."""
        r = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Services" + "\\" + SERVICO)
        valores = {}
        for linha in r.stdout.decode("cp850", "replace").splitlines():
            m = re.fullmatch(r"\s+(\S+)\s+REG_\w+\s+(.*)", linha.rstrip("\r"))
            if m:
                valores[m.group(1)] = m.group(2)
        return valores

    def processos_do_agente(self):
        """Command lines of this prefix's processes that run an sms-agent.exe."""
        achados = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            except OSError:
                continue
            if f"WINEPREFIX={self.prefixo}".encode() in env and "sms-agent.exe" in cmd:
                achados.append(cmd)
        return achados

    def log(self):
        texto = ""
        for arquivo in sorted(glob.glob(os.path.join(self.dados, "logs", "*"))):
            with open(arquivo, "rb") as f:
                texto += f.read().decode("utf-8", "replace")
        return texto

    def estado_json(self):
        try:
            with open(os.path.join(self.dados, "estado.json"), "rb") as f:
                return f.read().decode("utf-8")
        except OSError:
            return None

    def configurar(self, texto):
        os.makedirs(self.dados, exist_ok=True)
        with open(os.path.join(self.dados, "config.json"), "w") as f:
            f.write(texto)

    def ligar_porta(self, numero, pty):
        destino = os.path.join(self.prefixo, "dosdevices", f"com{numero}")
        if os.path.lexists(destino):
            os.unlink(destino)
        os.symlink(pty, destino)

    # ---- the end ----

    def encerrar(self):
        """Deletes the service (whatever state it is in) and stops the prefix's server."""
        try:
            if self.estado_servico() is not None:
                self.wine("sc", "stop", SERVICO)
                esperar(lambda: self.estado_servico() in ("STOPPED", None), 20, 0.3,
                        "o serviço parar")
                self.wine("sc", "delete", SERVICO)
        finally:
            self.wineserver("-k")
            self.wineserver("-w")


def instalar(w):
    rc, saida, erro = w.agente("instalar")
    checar(rc == 0, f"instalar saiu com {rc}: {erro}")
    return saida


def esperar_rodando(w):
    esperar(lambda: w.estado_servico() == "RUNNING", 30, 0.3, "o serviço rodar")


# ---- scenarios ----

def instalar_status_desinstalar(w, c):
    """instalar installs and starts it from the data folder's copy; status reports it; desinstalar
    stops it cleanly and removes it; a second desinstalar fails and prints nothing."""
    saida = instalar(w)
    checar(saida == LINHAS_INSTALACAO, f"saída de instalar: {saida!r}")
    esperar_rodando(w)
    cfg = w.configuracao_do_servico()
    esperado = {
        "ImagePath": f'"{DADOS_WIN}\\sms-agent.exe" servico',
        "DisplayName": "SMS Olvan - Agente da chipeira",
        "Description": "Lê a chipeira (portas COM) e envia status e SMS ao painel SMS Olvan.",
        "Start": "0x2",  # SERVICE_AUTO_START
        "Type": "0x10",  # SERVICE_WIN32_OWN_PROCESS
        "ErrorControl": "0x1",  # SERVICE_ERROR_NORMAL
        "ObjectName": "LocalSystem",
    }
    diferentes = {k: cfg.get(k) for k, v in esperado.items() if cfg.get(k) != v}
    checar(not diferentes, f"configuração do serviço: {diferentes} (tudo: {cfg})")
    processos = esperar(w.processos_do_agente, 20, o_que="o processo do serviço")
    checar(processos == [f"{DADOS_WIN}\\sms-agent.exe servico"],
           f"processos do agente: {processos}")
    checar(os.path.isfile(os.path.join(w.dados, "sms-agent.exe")), "cópia do executável")

    esperar(w.estado_json, 60, o_que="estado.json escrito pelo serviço")
    rc, saida, erro = w.agente("status")
    checar(rc == 0, f"status saiu com {rc}: {erro}")
    cabeca = "Serviço: rodando\nAgente: rodando como serviço\n"
    checar(saida.startswith(cabeca) and saida.endswith("\n"), f"status: {saida!r}")
    try:
        json.loads(saida[len(cabeca):])
    except ValueError:
        raise Falhou(f"status sem o estado: {saida!r}")

    rc, saida, erro = w.agente("desinstalar")
    checar(rc == 0, f"desinstalar saiu com {rc}: {erro}")
    checar(saida == LINHA_REMOCAO, f"saída de desinstalar: {saida!r}")
    checar(w.estado_servico() is None, "o serviço ainda existe")
    esperar(lambda: "serviço parado pelo Windows" in w.log(), 10,
            o_que='"serviço parado pelo Windows" no log')
    checar(os.path.isfile(os.path.join(w.dados, "sms-agent.exe")), "desinstalar leva a cópia")

    rc, saida, erro = w.agente("desinstalar")
    checar(rc == 1, f"segundo desinstalar saiu com {rc}")
    checar(saida == "", f"segundo desinstalar imprimiu: {saida!r}")
    checar(erro.startswith("Error: ") and "(os error 1060)" in erro, f"erro: {erro!r}")


def instalar_duas_vezes(w, c):
    """A second instalar replaces the running service: one service, running, no error; and one
    run from the installed copy itself skips the copy."""
    instalar(w)
    esperar_rodando(w)
    esperar(w.processos_do_agente, 20, o_que="o primeiro processo do serviço")

    saida = instalar(w)
    # Changed in place: nothing was removed, so only the install's lines.
    checar(saida == LINHAS_INSTALACAO, f"segunda instalação: {saida!r}")
    esperar_rodando(w)
    processos = esperar(lambda: len(w.processos_do_agente()) == 1 and w.processos_do_agente(), 20,
                        o_que="um só processo do serviço")
    checar(processos == [f"{DADOS_WIN}\\sms-agent.exe servico"], f"processos: {processos}")

    rc, saida, erro = w.copia_instalada("instalar")
    checar(rc == 0, f"instalar a partir da cópia instalada saiu com {rc}: {erro}")
    checar(saida == LINHAS_INSTALACAO, f"terceira instalação: {saida!r}")
    esperar_rodando(w)
    checar(w.log().count("serviço parado pelo Windows") >= 2, "as paradas no log")


def agente_falha(w, c):
    """An agent run that fails (a broken config.json) ends the service by itself: STOPPED with
    ERROR_SERVICE_SPECIFIC_ERROR (1066) and the service's own code 1, the error in the log.
    (Wine keeps no failure actions, so the restart after 5 s that Windows does is not seen
    here.)"""
    w.configurar('{"ports": ')
    instalar(w)

    def parado():
        r = w.wine("sc", "query", SERVICO)
        texto = r.stdout.decode("utf-8", "replace")
        return "STOPPED" in texto and texto
    texto = esperar(parado, 30, 0.3, "o serviço parar sozinho")
    checar(re.search(r"WIN32_EXIT_CODE\s*:\s*1066\b", texto), f"sc query: {texto}")
    checar(re.search(r"SERVICE_EXIT_CODE\s*:\s*1\b", texto), f"sc query: {texto}")
    log = w.log()
    # The run's own error (the JSON reader's text), as the service logs it.
    checar(re.search(r"ERROR sms_agent::servico: .*parse error", log), f"log: {log}")
    checar("serviço parado pelo Windows" not in log, f"log: {log}")


def desinstalar_sem_servico(w, c):
    rc, saida, erro = w.agente("desinstalar")
    checar(rc == 1, f"desinstalar sem serviço saiu com {rc}")
    checar(saida == "", f"imprimiu: {saida!r}")
    checar(re.fullmatch(r"Error: .+ \(os error 1060\)\n", erro), f"erro: {erro!r}")


def servico_manual(w, c):
    """The service mode started by hand: the dispatcher refuses (after about 10 s under Wine)."""
    rc, saida, erro = w.agente("servico", limite=90)
    checar(rc == 1, f"servico à mão saiu com {rc}")
    checar(saida == "", f"imprimiu: {saida!r}")
    checar(re.fullmatch("Error: este modo é iniciado pelo Windows; use `sms-agent executar` no "
                        r"terminal\n\nCaused by:\n    .+ \(os error 1063\)\n", erro),
           f"erro: {erro!r}")


def vincular(w, painel):
    rc, saida, erro = w.agente("vincular", painel.novo_codigo(), "--painel", painel.url)
    checar(rc == 0, f"vincular saiu com {rc}: {erro}")
    m = re.fullmatch(r"Chipeira vinculada \((.+)\)\. O serviço conecta sozinho em alguns "
                     r"segundos\.\n", saida)
    checar(m, f"saída de vincular: {saida!r}")
    return m.group(1)


def preparar_chipeira(w, c, modulos=1):
    """The local panel and the simulator; the service pointed at the panel; one COM port."""
    sim = Simulador(c.simulador, modulos, c.pasta)
    c.partes.append(sim)
    painel = Painel(c.pasta)
    c.partes.append(painel)
    w.ambiente_dos_servicos(FIREBASE_AUTH_EMULATOR_HOST=painel.host,
                            FIRESTORE_EMULATOR_HOST=painel.host)
    w.apontar_comandos(painel.host)
    portas = []
    for n in range(1, modulos + 1):
        w.ligar_porta(10 + n, sim.pty(n))
        portas.append(f"COM{10 + n}")
    w.configurar('{"ports": [' + ", ".join(f'"{p}"' for p in portas) + "]}")
    return sim, painel


def remover_sem_painel(w, c):
    """remover with the panel gone: the service is removed, the chipeiras that stayed in the
    panel are counted, and nothing of the agent's data is left."""
    sim, painel = preparar_chipeira(w, c)
    vincular(w, painel)
    credenciais = os.path.join(w.dados, "credenciais")
    # A second linked chipeira: the same protected record under another key's name.
    shutil.copy(os.path.join(credenciais, "manual.bin"),
                os.path.join(credenciais, "00000000000000aa.bin"))
    instalar(w)
    esperar_rodando(w)
    esperar(w.estado_json, 60, o_que="estado.json escrito pelo serviço")
    painel.parar()
    c.partes.remove(painel)

    rc, saida, erro = w.agente("remover", limite=180)
    checar(rc == 0, f"remover saiu com {rc}: {erro}")
    checar(saida == LINHA_REMOCAO + "Agente removido deste PC, mas 2 chipeira(s) não saíram do "
           "painel (sem internet?). Remova pelo painel.\n", f"saída de remover: {saida!r}")
    checar(w.estado_servico() is None, "o serviço ainda existe")
    sobrou = [n for n in ("credenciais", "fila", "logs", "estado.json", "config.json")
              if os.path.exists(os.path.join(w.dados, n))]
    checar(sobrou == [], f"sobrou na pasta do agente: {sobrou}")
    checar(os.path.isfile(os.path.join(w.dados, "sms-agent.exe")), "a cópia do executável fica")


def sms_pelo_servico(w, c):
    """An SMS delivered by the simulator reaches the local panel while the agent runs as the
    service; status shows the service running and the state file."""
    sim, painel = preparar_chipeira(w, c)
    chipeira_id = vincular(w, painel)
    instalar(w)
    esperar_rodando(w)
    processos = esperar(w.processos_do_agente, 20, o_que="o processo do serviço")
    checar(processos == [f"{DADOS_WIN}\\sms-agent.exe servico"], f"processos: {processos}")

    def slot_online():
        doc = painel.chipeira(chipeira_id).get("documento") or {}
        slots = (doc.get("dados") or {}).get("portas") or []
        return len(slots) == 1 and slots[0]["status"] == "Online"
    esperar(slot_online, 90, 0.3, "o slot Online no painel")

    sim.cmd("sms 1 +5511912345678 Seu código de verificação é 482913")
    sms = esperar(lambda: painel.chipeira(chipeira_id)["sms"], 60, 0.3, "o SMS no painel")
    dados = sms[0]["dados"]
    checar(dados["texto"] == "Seu código de verificação é 482913", f"SMS: {dados}")
    checar(dados["codigo"] == "482913" and dados["de"] == "+5511912345678", f"SMS: {dados}")
    esperar(lambda: "SMS da Porta1 enviado ao painel" in w.log(), 20, o_que="a linha de envio")
    # The service asked Windows to stay awake for its linked chipeira (the call succeeded).
    checar("PC mantido acordado enquanto houver chipeira vinculada" in w.log(),
           "o serviço não pediu para manter o PC acordado")

    rc, saida, erro = w.agente("status")
    checar(rc == 0 and saida.startswith("Serviço: rodando\nAgente: rodando como serviço\n{"),
           f"status: {rc} {saida!r} {erro}")
    checar('"nuvem": "ok"' in saida, f"status sem nuvem ok: {saida}")

    # A second agent on the folder is refused at once, naming the service's process, and the
    # slot the service publishes stays as it is.
    with open(os.path.join(w.dados, "agente.json"), encoding="utf-8") as f:
        dono = json.load(f)
    checar(dono.get("modo") == "servico" and isinstance(dono.get("pid"), int), f"registro: {dono}")
    rc, saida, erro = w.agente("executar", limite=60)
    checar(rc == 1 and erro == ("Error: o agente já está rodando neste PC (serviço "
                                f"{SERVICO}, PID {dono['pid']})\n"),
           f"segundo agente: {rc} {erro!r} {saida!r}")
    checar(slot_online(), f"slot depois do segundo agente: {painel.chipeira(chipeira_id)}")

    rc, saida, erro = w.agente("desinstalar")
    checar(rc == 0 and saida == LINHA_REMOCAO, f"desinstalar: {rc} {saida!r} {erro}")
    esperar(lambda: "serviço parado pelo Windows" in w.log(), 10,
            o_que='"serviço parado pelo Windows" no log')


CENARIOS = {f.__name__: f for f in (instalar_status_desinstalar, instalar_duas_vezes,
                                      agente_falha, desinstalar_sem_servico, servico_manual,
                                      remover_sem_painel, sms_pelo_servico)}
PRECISAM_DO_SIMULADOR = {"remover_sem_painel", "sms_pelo_servico"}


class Contexto:
    def __init__(self, pasta, simulador):
        self.pasta = pasta
        self.simulador = simulador
        self.partes = []


def wine_ausente():
    if shutil.which("wine") is None:
        print("wine não está instalado")
        return True
    return False


def parar_com_sinais():
    """A stop from outside still deletes the service and stops the server."""
    def interrompido(sinal, _):
        raise Falhou(f"interrompido pelo sinal {sinal}")
    signal.signal(signal.SIGTERM, interrompido)
    signal.signal(signal.SIGINT, interrompido)


def pasta_limpa(pasta):
    """The scenario's folder, emptied but for the Wine prefix (Windows() resets that)."""
    pasta = os.path.abspath(pasta)
    os.makedirs(pasta, exist_ok=True)
    for nome in os.listdir(pasta):
        if nome != "prefixo":
            caminho = os.path.join(pasta, nome)
            if os.path.isdir(caminho) and not os.path.islink(caminho):
                shutil.rmtree(caminho, ignore_errors=True)
            else:
                os.unlink(caminho)
    return pasta


def parar_partes(partes):
    for parte in reversed(partes):
        try:
            if hasattr(parte, "parar"):
                parte.parar()
            else:
                parte.close()
        except Exception as e:  # keep stopping the others
            print(f"ao parar {type(parte).__name__}: {e}")


def rodar_no_wine(nome, pasta, criar, corpo, antes=lambda: None, depois=lambda: None):
    """corpo(w) with w = criar(). A failure prints the agent's log; the Windows side is always
    ended, between antes() and depois(). The folder goes once the scenario passed. Exit 0 or 1."""
    inicio = time.monotonic()
    ok = False
    w = None
    try:
        w = criar()
        corpo(w)
        ok = True
    except Falhou as e:
        print(f"FALHOU: {e}")
        if w is not None:
            print("--- log do agente ---\n" + w.log()[-6000:])
    finally:
        try:
            antes()
            if w is not None:
                w.encerrar()
        finally:
            depois()
    print(f"{nome}: {'ok' if ok else 'falhou'} em {time.monotonic() - inicio:.1f} s")
    if ok:
        shutil.rmtree(pasta, ignore_errors=True)
    return 0 if ok else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cenario", required=True, choices=sorted(CENARIOS))
    p.add_argument("--wine-run", required=True)
    p.add_argument("--pasta", required=True)
    p.add_argument("--simulador")
    p.add_argument("exe")
    args = p.parse_args()
    if wine_ausente():
        return PULAR
    if args.cenario in PRECISAM_DO_SIMULADOR and not (args.simulador and
                                                      os.path.exists(args.simulador)):
        print(f"simulador ausente: {args.simulador} (o build linux vem antes)")
        return PULAR
    parar_com_sinais()
    pasta = pasta_limpa(args.pasta)
    c = Contexto(pasta, args.simulador)
    return rodar_no_wine(args.cenario, pasta,
                         lambda: Windows(os.path.abspath(args.wine_run), args.exe, pasta),
                         lambda w: CENARIOS[args.cenario](w, c),
                         depois=lambda: parar_partes(c.partes))


if __name__ == "__main__":
    sys.exit(main())
