#!/usr/bin/env python3
"""What the agent's text looks like on the receiving side.

    saida_console.py --pasta DIR [--windows --wine-run WINE_RUN --testes TEST_PLATAFORMA_EXE]
                     -- EXE

Both builds: `status` into a pipe with no console anywhere (`| cat`) and into a file
(`> arquivo.txt`) is UTF-8, byte for byte; the log's terminal copy of `executar` carries no
colour codes into a pipe or a file. Linux: on a terminal it does, unless NO_COLOR is set.
Windows: the console cases run the platform tests under a terminal, where Wine gives them a
console whose output page is set to 850; the agent's `status` through a pipe then arrives in
code page 850, as PowerShell's `| Out-Host` decodes it.
Exit 0 on success, 1 on failure.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ESTADO = '{"chipeiras": {}, "erro": "sem conexão com o painel…"}'
ESPERADO = ("Serviço: não instalado\n" + ESTADO + "\n").encode("utf-8")


class Falhou(Exception):
    pass


def checar(condicao, mensagem):
    if not condicao:
        raise Falhou(mensagem)


def caminho_windows(caminho):
    return "Z:" + os.path.abspath(caminho).replace("/", "\\")


class Ambiente:
    def __init__(self, args):
        self.args = args
        self.env = dict(os.environ)
        self.env.pop("NO_COLOR", None)
        if args.windows:
            self.prefixo = os.path.join(args.pasta, "prefixo")
            self.comando = [args.wine_run, self.prefixo, args.exe]
            raiz = os.path.join(self.prefixo, "drive_c", "ProgramData")
            self.env["SMS_WINE_PASSENV"] = "NO_COLOR"
        else:
            self.comando = [args.exe]
            raiz = os.path.join(args.pasta, "ProgramData")
            self.env["ProgramData"] = raiz
        self.dados = os.path.join(raiz, "SmsOlvan")

    def preparar(self):
        if self.args.windows:
            # Boots the prefix, which makes drive_c.
            subprocess.run(self.comando + ["STATUS"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        shutil.rmtree(self.dados, ignore_errors=True)
        os.makedirs(self.dados)
        with open(os.path.join(self.dados, "estado.json"), "w", encoding="utf-8") as f:
            f.write(ESTADO)

    def status_em(self, saida):
        return subprocess.run(self.comando + ["status"], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=saida, stderr=subprocess.PIPE, timeout=120)

    def encerrar(self):
        if self.args.windows:
            subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": self.prefixo},
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def status_em_pipe_e_arquivo(amb):
    run = amb.status_em(subprocess.PIPE)
    checar(run.returncode == 0, f"status | cat: saída {run.returncode}: {run.stderr!r}")
    checar(run.stdout == ESPERADO, f"status | cat: {run.stdout!r}, esperado {ESPERADO!r}")
    arquivo = os.path.join(amb.args.pasta, "arquivo.txt")
    with open(arquivo, "wb") as f:
        run = amb.status_em(f)
    checar(run.returncode == 0, f"status > arquivo: saída {run.returncode}")
    with open(arquivo, "rb") as f:
        conteudo = f.read()
    checar(conteudo == ESPERADO, f"status > arquivo: {conteudo!r}, esperado {ESPERADO!r}")


def executar_ate_iniciar(comando, env, limite=60):
    """The agent's `executar` until its first log line has come out; everything it printed."""
    proc = subprocess.Popen(comando, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    os.set_blocking(proc.stdout.fileno(), False)
    saida = b""
    fim = time.monotonic() + limite
    try:
        while time.monotonic() < fim and b"agente 1.0.0 iniciado" not in saida:
            try:
                parte = proc.stdout.read()
            except BlockingIOError:
                parte = None
            if parte:
                saida += parte
            elif proc.poll() is not None:
                break
            else:
                time.sleep(0.05)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(30)
    checar(b"agente 1.0.0 iniciado" in saida, f"executar não iniciou: {saida[-500:]!r}")
    return saida


def cores_do_executar(amb):
    saida = executar_ate_iniciar(amb.comando + ["executar"], amb.env)
    checar(b"\x1b" not in saida, f"executar | cat levou códigos de cor: {saida[:300]!r}")
    if amb.args.windows:
        return
    # A terminal draws colours; NO_COLOR turns them off there too.
    no_terminal = ["script", "-qec", " ".join(amb.comando + ["executar"]), "/dev/null"]
    saida = executar_ate_iniciar(no_terminal, amb.env)
    checar(b"\x1b[32m INFO\x1b[0m" in saida, f"executar no terminal sem cores: {saida[:300]!r}")
    saida = executar_ate_iniciar(no_terminal, {**amb.env, "NO_COLOR": "1"})
    checar(b"\x1b[" not in saida, f"NO_COLOR=1 no terminal ainda com cores: {saida[:300]!r}")


def console_windows(amb):
    """The platform tests' console cases, under a terminal so that Wine gives them a console."""
    relatorio = os.path.join(amb.args.pasta, "console.xml")
    if os.path.exists(relatorio):
        os.unlink(relatorio)
    env = {**amb.env, "SMS_TEST_AGENTE": caminho_windows(amb.args.exe), "GTEST_COLOR": "no",
           "GTEST_OUTPUT": "xml:" + caminho_windows(relatorio)}
    linha = " ".join([amb.args.wine_run, amb.prefixo, amb.args.testes,
                      "--gtest_filter=StandardOutputWindows.*"])
    run = subprocess.run(["script", "-qec", linha, "/dev/null"], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=300)
    checar(os.path.exists(relatorio), f"sem relatório dos testes: {run.stdout[-800:]!r}")
    casos = ET.parse(relatorio).getroot().iter("testcase")
    resultados = {c.get("name"): (c.get("result"), c.find("failure")) for c in casos}
    checar(len(resultados) == 3, f"testes de console: {sorted(resultados)}")
    for nome, (resultado, falha) in resultados.items():
        checar(falha is None, f"{nome}: {falha.get('message') if falha is not None else ''}")
        checar(resultado == "completed", f"{nome} não rodou com console ({resultado})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pasta", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--wine-run")
    parser.add_argument("--testes")
    parser.add_argument("exe")
    args = parser.parse_args()
    os.makedirs(args.pasta, exist_ok=True)
    amb = Ambiente(args)
    try:
        amb.preparar()
        status_em_pipe_e_arquivo(amb)
        cores_do_executar(amb)
        if args.windows:
            console_windows(amb)
    except (Falhou, subprocess.TimeoutExpired) as e:
        print(f"FALHOU: {e}")
        return 1
    finally:
        amb.encerrar()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
