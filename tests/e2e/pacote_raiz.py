#!/usr/bin/env python3
"""The package installed, removed and purged with dpkg --root in a folder of its own: the
maintainer scripts create the account (group of its own, member of dialout), link and start
nothing, keep the data on remove, and leave nothing behind on purge; this machine's own
accounts and systemd are never touched.

    pacote_raiz.py --deb PACOTE.deb --pasta DIR

Exit 0 on success, 77 when dpkg or useradd is missing, 1 on failure.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import Falhou, checar  # noqa: E402


def arvore(raiz):
    """Every path under the root except dpkg's own database and the account files."""
    fora = ("var/lib/dpkg", "var/log", "etc/passwd", "etc/group", "etc/shadow", "etc/gshadow")
    saida = set()
    for r, ds, fs in os.walk(raiz):
        for n in ds + fs:
            rel = os.path.relpath(os.path.join(r, n), raiz)
            if not rel.startswith(fora):
                saida.add(rel)
    return saida


def linha(raiz, arquivo, nome):
    with open(os.path.join(raiz, "etc", arquivo)) as f:
        for l in f:
            if l.split(":")[0] == nome:
                return l.rstrip("\n").split(":")
    return None


def dpkg(raiz, *args):
    r = subprocess.run(["dpkg", f"--root={raiz}", "--force-script-chrootless", "--force-depends",
                        "--log=/dev/null", *args], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, check=False)
    checar(r.returncode == 0, f"dpkg {' '.join(args)}: {r.stdout}")
    return r.stdout


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--deb", required=True)
    p.add_argument("--pasta", required=True)
    args = p.parse_args()
    if not shutil.which("dpkg") or not shutil.which("useradd"):
        print("sem dpkg ou useradd (pulado)")
        return 77
    raiz = os.path.abspath(args.pasta)
    shutil.rmtree(raiz, ignore_errors=True)
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "etc",
              "var/lib", "usr/sbin"):
        os.makedirs(os.path.join(raiz, d), exist_ok=True)
    for nome, texto in (("var/lib/dpkg/status", ""), ("var/lib/dpkg/available", ""),
                        ("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"),
                        ("etc/shadow", "root:*:19000:0:99999:7:::\n"),
                        ("etc/group", "root:x:0:\ndialout:x:20:\n"),
                        ("etc/gshadow", "root:*::\ndialout:*::\n")):
        with open(os.path.join(raiz, nome), "w") as f:
            f.write(texto)
    with open("/etc/passwd") as f:
        passwd_daqui = f.read()
    antes = arvore(raiz) | {"etc/systemd", "etc/systemd/system",
                            "etc/systemd/system/multi-user.target.wants"}
    try:
        dpkg(raiz, "-i", os.path.abspath(args.deb))
        conta = linha(raiz, "passwd", "sms-olvan")
        checar(conta is not None, "a conta sms-olvan não foi criada")
        checar(conta[5:] == ["/var/lib/SmsOlvan", "/usr/sbin/nologin"], f"conta: {conta}")
        checar(int(conta[2]) < 1000, f"conta de sistema: {conta}")
        grupo = linha(raiz, "group", "sms-olvan")
        checar(grupo is not None and grupo[2] == conta[3], f"grupo próprio: {grupo} {conta}")
        checar("sms-olvan" in linha(raiz, "group", "dialout")[3].split(","), "fora do dialout")
        for arquivo in ("usr/bin/sms-agent", "usr/lib/systemd/system/sms-olvan-agent.service",
                        "usr/lib/udev/rules.d/60-sms-olvan.rules",
                        "usr/share/man/man1/sms-agent.1.gz"):
            checar(os.path.isfile(os.path.join(raiz, arquivo)), f"faltou {arquivo}")
        ligados = [os.path.relpath(os.path.join(r, n), raiz)
                   for r, _, ns in os.walk(os.path.join(raiz, "etc")) for n in ns
                   if "sms-olvan" in n]
        checar(ligados == [], f"o pacote habilitou o serviço: {ligados}")
        with open("/etc/passwd") as f:
            checar(f.read() == passwd_daqui, "o /etc/passwd desta máquina mudou")

        # The agent ran for a while: data and the machine key appear.
        dados = os.path.join(raiz, "var/lib/SmsOlvan")
        os.makedirs(os.path.join(dados, "credenciais"))
        with open(os.path.join(dados, "config.json"), "w") as f:
            f.write("{}")
        with open(os.path.join(raiz, "var/lib/.sms-olvan-chave"), "wb") as f:
            f.write(b"k" * 32)

        # `sms-agent instalar` enabled it: removing the package unlinks it too.
        wants = os.path.join(raiz, "etc/systemd/system/multi-user.target.wants")
        os.makedirs(wants)
        os.symlink("/usr/lib/systemd/system/sms-olvan-agent.service",
                   os.path.join(wants, "sms-olvan-agent.service"))

        dpkg(raiz, "-r", "sms-olvan-agent")
        checar(not os.path.lexists(os.path.join(wants, "sms-olvan-agent.service")),
               "remove deixou o serviço habilitado")
        checar(not os.path.exists(os.path.join(raiz, "usr/bin/sms-agent")), "remove: programa")
        checar(os.path.isfile(os.path.join(dados, "config.json")), "remove apagou os dados")
        checar(linha(raiz, "passwd", "sms-olvan") is not None, "remove apagou a conta")

        dpkg(raiz, "--purge", "sms-olvan-agent")
        sobrou = arvore(raiz) - antes
        checar(sobrou == set(), f"o purge deixou: {sorted(sobrou)}")
        checar(linha(raiz, "passwd", "sms-olvan") is None, "o purge deixou a conta")
        checar(linha(raiz, "group", "sms-olvan") is None, "o purge deixou o grupo")
        checar(linha(raiz, "group", "dialout")[3] == "", "o purge deixou o dialout com membros")
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    print("dpkg --root: instalar, remover e purgar: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
