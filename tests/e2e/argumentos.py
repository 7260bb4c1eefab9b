#!/usr/bin/env python3
"""The command line reaches the program intact: arguments with blanks, quotes and backslashes
come back in the error text of `--chipeira` (under Wine the exe splits its own command line).

    argumentos.py -- AGENTE [ARGS...]
"""

import os
import subprocess
import sys
import tempfile

CASOS = [
    "COM 3",
    'C:\\pasta\\"x"',
    "fim\\\\",
    'aspas " no meio',
    "ação\tcom tab",
    "\\\\servidor\\porta",
]


def main():
    agente = sys.argv[sys.argv.index("--") + 1:]
    falhas = 0
    with tempfile.TemporaryDirectory() as pasta:
        env = dict(os.environ, ProgramData=pasta)
        for valor in CASOS:
            r = subprocess.run(agente + ["vincular", "ABCD-EFGH-JKMN", "--chipeira", valor],
                               env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            esperado = f"Error: nenhuma chipeira ligada usa a porta {valor}\n"
            erro = r.stderr.decode("utf-8", "replace")
            if r.returncode != 1 or erro != esperado:
                print(f"{valor!r}: status {r.returncode}, stderr {erro!r}, esperado {esperado!r}")
                falhas += 1
    print(f"{len(CASOS) - falhas} passed, {falhas} failed")
    return 1 if falhas else 0


if __name__ == "__main__":
    sys.exit(main())
