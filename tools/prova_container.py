#!/usr/bin/env python3
"""The Debian package in a booted Debian bookworm container with systemd: install it,
`sms-agent instalar`, link with the local panel, deliver an SMS from the modem simulator,
reboot the container and see the service come back, then `desinstalar` and `dpkg --purge`
leave nothing behind.

    prova_container.py --deb PACOTE.deb --simulador MODEM_SIM [--pasta DIR]

Needs root, debootstrap and systemd-nspawn (systemd-container); the container's root is made
once with debootstrap under DIR (default build/prova-container) and kept for the next run.
The container shares this machine's network (the panel listens on 127.0.0.1 here) and gets
its packages from this machine's Debian mirror. Not part of tools/test-all.sh: a boot takes
its time and needs what a CI machine may not allow. Exit 0 on success, 77 when this machine
cannot boot a container, 1 on failure.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from cenario import Falhou, Painel, checar, esperar  # noqa: E402

PACOTES = "systemd,systemd-sysv,dbus,udev,passwd,python3,ca-certificates"
UNIDADE = "sms-olvan-agent.service"


def passo(texto):
    print(f"== {texto}", flush=True)


class Container:
    def __init__(self, raiz, binds):
        self.raiz = raiz
        self.binds = binds
        self.proc = None

    def ligar(self):
        args = ["systemd-nspawn", "-D", self.raiz, "--boot", "--register=no", "--keep-unit",
                "--console=passive", "--machine=sms-prova"]
        args += [f"--bind-ro={de}:{para}" for de, para in self.binds]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(self.raiz, "..", "nspawn.log"), "ab"),
                                     stderr=subprocess.STDOUT, start_new_session=True)
        # The container's init: nspawn's child named systemd.
        def lider():
            if self.proc.poll() is not None:
                raise Falhou(f"systemd-nspawn saiu com {self.proc.returncode}")
            for filho in subprocess.run(["pgrep", "-P", str(self.proc.pid)], text=True,
                                        stdout=subprocess.PIPE).stdout.split():
                with open(f"/proc/{filho}/comm") as f:
                    if f.read().strip() == "systemd":
                        return filho
            return None
        self.pid = esperar(lider, 30, o_que="o systemd do container")
        esperar(lambda: self.rodar("systemctl", "is-system-running", checar_rc=False).stdout
                .strip() in ("running", "degraded"), 90, o_que="o boot do container")

    def rodar(self, *args, checar_rc=True, env=None, limite=600):
        base = ["nsenter", "-t", self.pid, "-m", "-u", "-i", "-n", "-p", "--", "env", "-i",
                "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"]
        base += [f"{k}={v}" for k, v in (env or {}).items()]
        r = subprocess.run(base + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=limite)
        if checar_rc:
            checar(r.returncode == 0, f"{' '.join(args)}: saiu com {r.returncode}:\n{r.stdout}")
        return r

    def desligar(self, como="poweroff"):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.rodar("systemctl", como, "--no-block", checar_rc=False)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def sim_cmd(raiz, linha):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(os.path.join(raiz, "var/tmp/sim/sim.sock"))
        s.sendall(linha.encode() + b"\n")
        resposta = s.recv(65536).decode()
    checar(not resposta.startswith("erro"), f"simulador: {resposta}")


def prova(c, painel, pasta):
    raiz = c.raiz
    # A root kept from an earlier run starts clean.
    c.rodar("dpkg", "--purge", "sms-olvan-agent", checar_rc=False)
    c.rodar("rm", "-rf", "/etc/systemd/system/sms-olvan-agent.service.d", "/var/tmp/sim")
    passo("instalar o pacote (dependências do Debian)")
    c.rodar("apt-get", "update", "-q")
    c.rodar("apt-get", "install", "-y", "-q", "--no-install-recommends", "/opt/prova/pacote.deb",
            env={"DEBIAN_FRONTEND": "noninteractive"})
    checar(c.rodar("systemctl", "is-enabled", UNIDADE, checar_rc=False).stdout.strip()
           == "disabled", "o pacote habilitou o serviço")
    checar(c.rodar("systemctl", "is-active", UNIDADE, checar_rc=False).stdout.strip()
           == "inactive", "o pacote iniciou o serviço")
    checar(c.rodar("id", "-nG", "sms-olvan").stdout.split() == ["sms-olvan", "dialout"],
           "conta sms-olvan fora do dialout")
    r = c.rodar("sms-agent", "status", checar_rc=False)
    print(r.stdout, end="")

    passo("um módulo simulado (a porta com o grupo dialout, como a regra do udev faz)")
    c.rodar("systemd-run", "--unit=modem-sim", "/opt/prova/modem-sim", "--modules", "1",
            "--links-dir", "/var/tmp/sim/links", "--control", "/var/tmp/sim/sim.sock",
            "--no-stdin")
    esperar(lambda: os.path.exists(os.path.join(raiz, "var/tmp/sim/sim.sock")), 10,
            o_que="o simulador")
    pty = c.rodar("readlink", "-f", "/var/tmp/sim/links/modem1").stdout.strip()
    c.rodar("chgrp", "dialout", pty)
    c.rodar("chmod", "0660", pty)

    passo("sms-agent instalar")
    # Only for this proof: the service talks to the local panel and opens the pty.
    dropin = "/etc/systemd/system/sms-olvan-agent.service.d"
    c.rodar("mkdir", "-p", dropin)
    c.rodar("sh", "-c", f"printf '[Service]\\nEnvironment=FIREBASE_AUTH_EMULATOR_HOST={painel.host}"
            f" FIRESTORE_EMULATOR_HOST={painel.host}\\nDeviceAllow=char-pts rw\\n' "
            f"> {dropin}/prova.conf")
    c.rodar("mkdir", "-p", "/var/lib/SmsOlvan")
    c.rodar("sh", "-c", "printf '%s' '" + json.dumps({"ports": [pty], "pollSeconds": 5}) +
            "' > /var/lib/SmsOlvan/config.json")
    # A normal user is told to use sudo, and nothing is installed.
    r = c.rodar("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sms-agent",
                "instalar", checar_rc=False)
    checar(r.returncode == 1 and r.stdout.startswith("Error: rode com sudo\n"),
           f"instalar sem root: {r.returncode} {r.stdout!r}")
    checar(c.rodar("systemctl", "is-enabled", UNIDADE, checar_rc=False).stdout.strip()
           == "disabled", "instalar sem root habilitou o serviço")
    print(r.stdout.splitlines()[0] + " (sem root)")
    r = c.rodar("sms-agent", "instalar")
    print(r.stdout, end="")
    checar(c.rodar("systemctl", "is-active", UNIDADE, checar_rc=False).stdout.strip() == "active",
           "o serviço não está rodando depois de instalar")
    checar(c.rodar("systemctl", "is-enabled", UNIDADE).stdout.strip() == "enabled",
           "o serviço não inicia com o sistema")
    print(c.rodar("stat", "-c", "%U:%G %a %n", "/var/lib/SmsOlvan").stdout, end="")

    passo("vincular com o painel local e entregar um SMS")
    codigo = painel.novo_codigo()
    r = c.rodar("sms-agent", "vincular", codigo, "--painel", painel.url,
                env={"FIREBASE_AUTH_EMULATOR_HOST": painel.host,
                     "FIRESTORE_EMULATOR_HOST": painel.host})
    print(r.stdout, end="")
    checar(r.stdout.endswith("O serviço conecta sozinho em alguns segundos.\n"),
           f"vincular: {r.stdout!r}")
    chipeira_id = r.stdout.split("(", 1)[1].split(")", 1)[0]

    def online():
        doc = painel.chipeira(chipeira_id).get("documento") or {}
        slots = (doc.get("dados") or {}).get("portas") or []
        return slots and slots[0]["status"] == "Online"
    esperar(online, 90, o_que="o slot Online no painel")
    sim_cmd(raiz, "sms 1 +5511912345678 Seu código de verificação é 482913")
    sms = esperar(lambda: painel.chipeira(chipeira_id)["sms"], 60, o_que="o SMS no painel")
    checar(sms[0]["dados"]["codigo"] == "482913", f"SMS: {sms}")
    print(c.rodar("sms-agent", "status").stdout.splitlines()[0])

    passo("reiniciar o container: o serviço volta sozinho")

    def iniciados():  # the agent's own log, in its data folder
        return c.rodar("sh", "-c", "cat /var/lib/SmsOlvan/logs/agent.log*").stdout.count(
            "agente 1.0.0 iniciado")
    iniciado = iniciados()
    c.desligar("reboot")
    c.ligar()
    esperar(lambda: c.rodar("systemctl", "is-active", UNIDADE, checar_rc=False).stdout.strip()
            == "active", 60, o_que="o serviço depois do boot")
    esperar(lambda: iniciados() > iniciado, 60, o_que="o agente iniciado neste boot")
    antes = os.path.getmtime(os.path.join(raiz, "var/lib/SmsOlvan/estado.json"))
    esperar(lambda: os.path.getmtime(os.path.join(raiz, "var/lib/SmsOlvan/estado.json")) > antes,
            60, o_que="o estado.json reescrito depois do boot")
    print(f"agente iniciado {iniciado} vez(es) antes do reboot e de novo depois dele")

    passo("desinstalar e dpkg --purge")
    r = c.rodar("sms-agent", "desinstalar")
    print(r.stdout, end="")
    checar(c.rodar("systemctl", "is-active", UNIDADE, checar_rc=False).stdout.strip()
           != "active", "o serviço continua rodando")
    c.rodar("rm", "-rf", dropin)  # the proof's own file
    c.rodar("systemctl", "stop", "modem-sim", checar_rc=False)  # gone with the reboot
    c.rodar("dpkg", "--purge", "sms-olvan-agent")
    sobras = c.rodar("sh", "-c", "find / -xdev \\( -iname '*sms-olvan*' -o -iname '*smsolvan*' "
                     "-o -name 'sms-agent*' \\) -not -path '/opt/prova/*' 2>/dev/null; "
                     "getent passwd sms-olvan; getent group sms-olvan; true").stdout.split()
    checar(sobras == [], f"sobrou: {sobras}")
    print("nada ficou para trás")

    passo("sem o pacote: instalar a partir de uma pasta de build copia o programa")
    r = c.rodar("/opt/prova/build/sms-agent", "instalar")
    print(r.stdout, end="")
    checar("instalado em /usr/local/lib/sms-olvan/sms-agent" in r.stdout, f"instalar: {r.stdout}")
    unidade = c.rodar("cat", "/etc/systemd/system/" + UNIDADE).stdout
    checar("\nExecStart=/usr/local/lib/sms-olvan/sms-agent servico\n" in unidade,
           f"unidade: {unidade}")
    esperar(lambda: c.rodar("systemctl", "is-active", UNIDADE, checar_rc=False).stdout.strip()
            == "active", 30, o_que="o serviço da cópia rodando")
    print(c.rodar("/opt/prova/build/sms-agent", "status").stdout.splitlines()[0])
    r = c.rodar("/opt/prova/build/sms-agent", "desinstalar")
    print(r.stdout, end="")
    c.rodar("rm", "-rf", "/var/lib/SmsOlvan", "/var/lib/.sms-olvan-chave")
    c.rodar("userdel", "sms-olvan")
    sobras = c.rodar("sh", "-c", "find / -xdev \\( -iname '*sms-olvan*' -o -name 'sms-agent*' \\) "
                     "-not -path '/opt/prova/*' 2>/dev/null; true").stdout.split()
    checar(sobras == [], f"desinstalar deixou: {sobras}")
    print("a cópia e a unidade dela saíram com desinstalar")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--deb", required=True)
    p.add_argument("--simulador", required=True)
    p.add_argument("--pasta", default=os.path.join(ROOT, "build", "prova-container"))
    args = p.parse_args()
    if os.geteuid() != 0 or not shutil.which("systemd-nspawn") or not shutil.which("debootstrap"):
        print("precisa de root, systemd-nspawn e debootstrap (pulado)")
        return 77
    pasta = os.path.abspath(args.pasta)
    raiz = os.path.join(pasta, "bookworm")
    if not os.path.isfile(os.path.join(raiz, "usr/lib/systemd/systemd")):
        passo("debootstrap bookworm")
        shutil.rmtree(raiz, ignore_errors=True)
        os.makedirs(pasta, exist_ok=True)
        r = subprocess.run(["debootstrap", "--variant=minbase", f"--include={PACOTES}",
                            "bookworm", raiz], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
        if r.returncode != 0:
            print(r.stdout[-2000:])
            return 1
    # The build's own program too, for `instalar` from a build folder.
    programa = os.path.join(os.path.dirname(os.path.abspath(args.deb)), "sms-agent")
    c = Container(raiz, [(os.path.abspath(args.deb), "/opt/prova/pacote.deb"),
                         (os.path.abspath(args.simulador), "/opt/prova/modem-sim"),
                         (programa, "/opt/prova/build/sms-agent")])
    # A port file of an earlier run would pass for this panel's.
    if os.path.exists(os.path.join(pasta, "painel.porta")):
        os.unlink(os.path.join(pasta, "painel.porta"))
    painel = Painel(pasta)
    inicio = time.monotonic()
    try:
        passo("boot do container")
        try:
            c.ligar()
        except Falhou as e:
            print(f"o container não inicia aqui: {e}")
            return 77
        prova(c, painel, pasta)
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    finally:
        c.desligar()
        painel.parar()
    print(f"prova no container: ok em {time.monotonic() - inicio:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
