#!/usr/bin/env python3
"""The Debian package as built: its files, its programs' architecture, its fields, its
dependencies (packages of this machine's Debian release), maintainer scripts that enable and
start nothing, and lintian without errors or warnings.

    pacote.py --deb PACOTE.deb --arquitetura amd64|arm64

Exit 0 on success, 77 when dpkg-deb is missing, 1 on failure.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import ROOT, Falhou, checar  # noqa: E402

ARQUIVOS = [
    "usr/bin/sms-agent",
    "usr/lib/sms-olvan/sms-olvan-porta",
    "usr/lib/systemd/system/sms-olvan-agent.service",
    "usr/lib/udev/rules.d/60-sms-olvan.rules",
    "usr/share/doc/sms-olvan-agent/changelog.gz",
    "usr/share/doc/sms-olvan-agent/copyright",
    "usr/share/man/man1/sms-agent.1.gz",
]
# ELF e_machine (System V ABI): EM_X86_64, EM_AARCH64.
MAQUINA = {"amd64": 62, "arm64": 183}


def rodar(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False,
                          text=True)


def conferir(deb, arq):
    campos = {c: rodar("dpkg-deb", "-f", deb, c).stdout.strip()
              for c in ("Package", "Version", "Architecture", "Depends", "Maintainer")}
    checar(campos["Package"] == "sms-olvan-agent", f"campos: {campos}")
    checar(campos["Version"] == "1.0.0", f"versão: {campos}")
    checar(campos["Architecture"] == arq, f"arquitetura: {campos}")
    checar(os.path.basename(deb) == f"sms-olvan-agent_1.0.0_{arq}.deb", f"nome: {deb}")

    # Every dependency is a package of this machine's own Debian, for that architecture (or
    # for all): installed here, provided by one that is (libspdlog1.10-fmt9), or in the lists.
    instalados = set()
    for linha in rodar("dpkg-query", "-W",
                       "-f=${db:Status-Abbrev}|${Package}|${Architecture}|${Provides}\n").stdout.splitlines():
        estado, nome, a, fornece = (linha.split("|") + ["", "", "", ""])[:4]
        if estado.startswith("ii") and a in (arq, "all"):
            instalados.add(nome)
            instalados.update(re.split(r"[ (]", f.strip())[0] for f in fornece.split(",") if f.strip())
    for dep in campos["Depends"].split(","):
        nome = re.split(r"[ (]", dep.strip())[0]
        # Or one this machine's package lists offer for that architecture (passwd:arm64).
        if nome not in instalados:
            r = rodar("apt-cache", "show", "--no-all-versions", f"{nome}:{arq}")
            checar(r.returncode == 0 and f"Architecture: {arq}" in r.stdout,
                   f"dependência {nome} ({arq}) não é um pacote desta versão do Debian")
    checar("libglfw3" in campos["Depends"] and "libcurl4" in campos["Depends"],
           f"dependências: {campos['Depends']}")

    with tempfile.TemporaryDirectory() as d:
        rodar("dpkg-deb", "-x", deb, d)
        achados = sorted(os.path.relpath(os.path.join(r, f), d)
                         for r, _, fs in os.walk(d) for f in fs)
        checar(achados == ARQUIVOS, f"arquivos: {achados}")
        for exe in ("usr/bin/sms-agent", "usr/lib/sms-olvan/sms-olvan-porta"):
            with open(os.path.join(d, exe), "rb") as f:
                cabecalho = f.read(20)
            checar(cabecalho[:4] == b"\x7fELF", f"{exe}: não é ELF")
            checar(int.from_bytes(cabecalho[18:20], "little") == MAQUINA[arq],
                   f"{exe}: máquina {int.from_bytes(cabecalho[18:20], 'little')}")
            checar(os.stat(os.path.join(d, exe)).st_mode & 0o777 == 0o755, f"{exe}: modo")
        for nome, fonte in (("usr/lib/systemd/system/sms-olvan-agent.service",
                             "sms-olvan-agent.service"),
                            ("usr/lib/udev/rules.d/60-sms-olvan.rules", "60-sms-olvan.rules")):
            with open(os.path.join(d, nome)) as a, open(os.path.join(ROOT, "packaging",
                                                                     fonte)) as b:
                checar(a.read() == b.read(), f"{nome} difere de packaging/{fonte}")

        controle = os.path.join(d, "DEBIAN")
        rodar("dpkg-deb", "-e", deb, controle)
        for script in ("postinst", "prerm", "postrm"):
            with open(os.path.join(controle, script)) as f:
                texto = f.read()
            # Installing links and starts nothing: that is `sms-agent instalar`'s.
            codigo = "\n".join(l for l in texto.splitlines() if not l.lstrip().startswith("#"))
            checar(not re.search(r"\b(enable|start|restart)\b", codigo),
                   f"{script} habilita ou inicia o serviço")
            checar(texto.startswith("#!/bin/sh\n") and "set -e" in texto, f"{script}: cabeçalho")

    if shutil.which("lintian"):
        r = rodar("lintian", "--fail-on", "error,warning", deb)
        linhas = [l for l in r.stdout.splitlines() if l and "root privileges" not in l]
        checar(r.returncode == 0 and not [l for l in linhas if l[:2] in ("E:", "W:")],
               f"lintian:\n{r.stdout}")
        print("lintian:", "; ".join(linhas) or "limpo")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--deb", required=True)
    p.add_argument("--arquitetura", required=True, choices=sorted(MAQUINA))
    args = p.parse_args()
    if not shutil.which("dpkg-deb"):
        print("sem dpkg-deb (pulado)")
        return 77
    try:
        conferir(os.path.abspath(args.deb), args.arquitetura)
    except Falhou as e:
        print(f"FALHOU: {e}")
        return 1
    print(f"{os.path.basename(args.deb)}: ok ({os.path.getsize(args.deb)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
