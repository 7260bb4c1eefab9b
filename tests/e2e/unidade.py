#!/usr/bin/env python3
"""The packaged systemd unit: `systemd-analyze verify` says nothing about it (run with the
built program in ExecStart's place, since it is not installed here), and `systemd-analyze
security` rates its exposure 2.0 or less.

    unidade.py --unidade packaging/sms-olvan-agent.service --programa build/linux/sms-agent

Exit 0 on success, 77 without systemd-analyze, 1 on failure.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

LIMITE = 2.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--unidade", required=True)
    p.add_argument("--programa", required=True)
    args = p.parse_args()
    if not shutil.which("systemd-analyze"):
        print("sem systemd-analyze (pulado)")
        return 77
    with open(args.unidade) as f:
        texto = f.read()
    if "\nExecStart=/usr/bin/sms-agent servico\n" not in texto:
        print("FALHOU: ExecStart não é /usr/bin/sms-agent servico")
        return 1
    with tempfile.TemporaryDirectory() as d:
        copia = os.path.join(d, os.path.basename(args.unidade))
        with open(copia, "w") as f:
            f.write(texto.replace("\nExecStart=/usr/bin/sms-agent ",
                                  f"\nExecStart={os.path.abspath(args.programa)} "))
        r = subprocess.run(["systemd-analyze", "verify", "--man=no", copia],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # verify exits 0 on unknown keys too: any line it prints is a finding.
        if r.returncode != 0 or r.stdout.strip():
            print(f"FALHOU: systemd-analyze verify ({r.returncode}):\n{r.stdout}")
            return 1
    r = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager",
                        args.unidade], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    m = re.search(r"Overall exposure level for \S+: ([0-9.]+)", r.stdout)
    if not m:
        print(f"FALHOU: systemd-analyze security ({r.returncode}):\n{r.stdout}")
        return 1
    exposicao = float(m.group(1))
    print(f"systemd-analyze verify: limpo; security: exposição {exposicao}")
    if exposicao > LIMITE:
        print(f"FALHOU: exposição {exposicao} > {LIMITE}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
