#!/usr/bin/env python3
"""No planted program or DLL ever runs: the real sms-agent.exe under Wine, with stand-ins of
powershell.exe, icacls.exe, cmd.exe and explorer.exe and of the DLLs that are not KnownDLLs
(dwmapi, bcrypt, crypt32, opengl32) put where a standard user can write on Windows: beside the
downloaded exe, in the data folder (made before the install, as by a user) and in the working
folder. Every stand-in leaves "<its path>.ran" when started or loaded (programa_falso.c).
Wine is told to prefer a file over its own program or DLL (native,builtin), so a planted one
that is looked at does get run or loaded. The real PowerShell and icacls of System32 are replaced by
the marker program too: PowerShell's mark proves the full path is the one used, and icacls, whose
work the security API does, must leave none.

    plantados_wine.py --wine-run WINE_RUN --pasta DIR --programa PROG.exe --dll DLL.dll -- EXE

Exit 0 on success, 77 when Wine is missing, 1 on failure.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import esperar  # noqa: E402
from servico_wine import (PULAR, Windows, checar, esperar_rodando, instalar,  # noqa: E402
                          pasta_limpa, rodar_no_wine, wine_ausente)

PROGRAMAS = ("powershell.exe", "icacls.exe", "cmd.exe", "explorer.exe")
DLLS = ("dwmapi", "bcrypt", "crypt32", "opengl32")


class WindowsComPastaDeTrabalho(Windows):
    """Every Wine process of the test starts in the planted working folder."""

    trabalho = None

    def wine(self, programa, *args, limite=120):
        return subprocess.run([self.wine_run, self.prefixo, programa, *args], env=self.env,
                              cwd=self.trabalho, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limite)


def marcas(pastas):
    achadas = []
    for pasta in pastas:
        achadas += glob.glob(os.path.join(pasta, "**", "*.ran"), recursive=True)
    return sorted(achadas)


def cenario(w, programa, dll, exe):
    c = os.path.join(w.prefixo, "drive_c")
    sistema = os.path.join(c, "windows", "system32")
    powershell_real = os.path.join(sistema, "WindowsPowerShell", "v1.0", "powershell.exe")
    icacls_real = os.path.join(sistema, "icacls.exe")
    for real in (powershell_real, icacls_real):
        checar(os.path.isfile(real), f"Wine sem {real}")
        shutil.copyfile(programa, real)

    baixados = os.path.join(c, "users", "Public", "Downloads", "baixados")
    trabalho = os.path.join(c, "trabalho")
    plantadas = (baixados, w.dados, trabalho)
    for pasta in plantadas:
        os.makedirs(pasta, exist_ok=True)
        for nome in PROGRAMAS:
            shutil.copyfile(programa, os.path.join(pasta, nome))
        for nome in DLLS:
            shutil.copyfile(dll, os.path.join(pasta, nome + ".dll"))
    # A credential the service reads at once (undecryptable: it only has to reach crypt32).
    os.makedirs(os.path.join(w.dados, "credenciais"), exist_ok=True)
    with open(os.path.join(w.dados, "credenciais", "0123456789abcdef.bin"), "wb") as f:
        f.write(b"\x01\x02\x03 nao e uma credencial")
    shutil.copyfile(exe, os.path.join(baixados, "sms-agent.exe"))
    w.exe = os.path.join(baixados, "sms-agent.exe")
    w.trabalho = trabalho
    # Wine runs its own program for a name it has one of, whatever the file: made to prefer
    # the file, a planted program that is started does run.
    for nome in DLLS + PROGRAMAS:
        r = w.wine("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", nome, "/d",
                   "native,builtin", "/f")
        checar(r.returncode == 0, f"reg add {nome}: {r.stderr.decode()}")

    # vincular looks for attached chipeiras (none here; the configuration manager answers,
    # PowerShell is only its fallback).
    rc, saida, erro = w.agente("vincular", "ABCD-EFGH-JKMN")
    checar(rc == 1 and "nenhuma chipeira sem vinculação ligada" in erro,
           f"vincular saiu com {rc}: {erro!r}")
    checar(marcas(plantadas) == [], f"rodou o que foi plantado: {marcas(plantadas)}")

    # instalar runs PowerShell (shortcuts) and never icacls; the service, from the data folder,
    # secures it at its start, detects every 15 s and reads the credential.
    if os.path.exists(powershell_real + ".ran"):
        os.unlink(powershell_real + ".ran")
    instalar(w)
    checar(os.path.exists(powershell_real + ".ran"), "instalar não usou o PowerShell do System32")
    esperar_rodando(w)
    esperar(w.processos_do_agente, 20, o_que="o processo do serviço")
    time.sleep(17)  # the credential reading and a detection cycle after the first
    checar(w.processos_do_agente(), "o serviço não está mais rodando")
    checar(marcas(plantadas) == [], f"rodou o que foi plantado: {marcas(plantadas)}")
    checar(not os.path.exists(icacls_real + ".ran"), "o icacls foi executado")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--wine-run", required=True)
    p.add_argument("--pasta", required=True)
    p.add_argument("--programa", required=True)
    p.add_argument("--dll", required=True)
    p.add_argument("exe")
    args = p.parse_args()
    if wine_ausente():
        return PULAR
    pasta = pasta_limpa(args.pasta)
    wine_run = os.path.abspath(args.wine_run)
    return rodar_no_wine("plantados", pasta,
                         lambda: WindowsComPastaDeTrabalho(wine_run, args.exe, pasta),
                         lambda w: cenario(w, args.programa, args.dll, args.exe))


if __name__ == "__main__":
    sys.exit(main())
