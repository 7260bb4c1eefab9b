#!/usr/bin/env python3
"""Installing over, stopping and removing the service under Wine when something else is going on:
another program holding a handle on it, a service that takes long to stop, and the setup window
asking for its state while it removes it. The helper program (ajudante_wine.cpp) plays the other
program, the slow service and the user's clicks.

    servico_parada_wine.py --cenario NOME --wine-run WINE_RUN --pasta DIR --ajudante AJUDANTE -- EXE

Exit 0 on success, 77 when the scenario cannot run here (printed reason), 1 on failure.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cenario import esperar, terminar  # noqa: E402
from servico_wine import (DADOS_WIN, LINHA_REMOCAO, LINHAS_INSTALACAO, PULAR, SERVICO,  # noqa: E402
                          Windows, checar, esperar_rodando, instalar, parar_com_sinais,
                          parar_partes, pasta_limpa, rodar_no_wine, wine_ausente)

SERVICE_RUNNING = 4
DANGER_FILL = (0x28, 0x10, 0x12)  # the removal button, not hovered
DANGER_HOVER = (0x40, 0x14, 0x18)


def caminho_win(caminho):
    """A Linux path as the prefix's Z: drive shows it."""
    return "Z:" + os.path.abspath(caminho).replace("/", "\\")


def ler(caminho):
    try:
        with open(caminho, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def ajudante(w, c, *args, espera=True, saida=None):
    comando = [w.wine_run, w.prefixo, c.ajudante, *args]
    if not espera:
        return subprocess.Popen(comando, env=w.env, stdin=subprocess.DEVNULL, stdout=saida,
                                stderr=subprocess.STDOUT)
    r = subprocess.run(comando, env=w.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=120)
    checar(r.returncode == 0, f"ajudante {args[0]} saiu com {r.returncode}: {r.stdout!r}")


# ---- scenarios ----

def instalar_com_handle_aberto(w, c):
    """A second instalar while another program (a services console) holds a handle on the
    service: no "marked for deletion" (1072), one service running, and the held handle still
    sees it running with the new configuration: it was changed in place."""
    instalar(w)
    esperar_rodando(w)
    pronto, soltar, saida = (os.path.join(c.pasta, n) for n in ("pronto", "soltar", "saida"))
    log = open(os.path.join(c.pasta, "segurar.log"), "wb")
    c.partes.append(log)
    segura = ajudante(w, c, "segurar", SERVICO, caminho_win(pronto), caminho_win(soltar),
                      caminho_win(saida), espera=False, saida=log)
    esperar(lambda: os.path.exists(pronto) or segura.poll() is not None, 60, 0.2,
            "o outro programa abrir o serviço")
    checar(os.path.exists(pronto), f"o ajudante saiu com {segura.poll()}")

    rc, texto, erro = w.agente("instalar")
    checar(rc == 0, f"instalar com o handle aberto saiu com {rc}: {erro}")
    checar(texto == LINHAS_INSTALACAO, f"saída de instalar: {texto!r}")
    esperar_rodando(w)
    processos = esperar(lambda: len(w.processos_do_agente()) == 1 and w.processos_do_agente(), 20,
                        o_que="um só processo do serviço")
    checar(processos == [f"{DADOS_WIN}\\sms-agent.exe servico"], f"processos: {processos}")

    with open(soltar, "w"):
        pass
    checar(segura.wait(60) == 0, "o ajudante não soltou o handle")
    visto = ler(saida)
    checar(visto.startswith(f"estado={SERVICE_RUNNING} ")
           and f'caminho="{DADOS_WIN}\\sms-agent.exe" servico' in visto,
           f"o handle antigo vê: {visto!r}")
    checar(w.log().count("serviço parado pelo Windows") >= 1, "a parada antes da cópia no log")


def desinstalar_servico_lento(w, c):
    """A service that takes 12 s to stop (past the 10 s the uninstall used to wait): desinstalar
    waits for STOPPED and only then deletes it."""
    marca = os.path.join(c.pasta, "marca.txt")
    comando = f"{caminho_win(c.ajudante)} servico-lento {SERVICO} 12 {caminho_win(marca)}"
    checar(" " not in caminho_win(c.ajudante) + caminho_win(marca), "caminho com espaço")
    r = w.wine("sc", "create", SERVICO, "binPath=", comando)
    checar(r.returncode == 0, f"sc create: {r.stdout!r} {r.stderr!r}")
    r = w.wine("sc", "start", SERVICO)
    checar(r.returncode == 0, f"sc start: {r.stdout!r}")
    esperar_rodando(w)

    rc, texto, erro = w.agente("desinstalar")
    lido = ler(marca)  # as it was when desinstalar returned
    checar(rc == 0, f"desinstalar saiu com {rc}: {erro}")
    checar(texto == LINHA_REMOCAO, f"saída de desinstalar: {texto!r}")
    checar("parando" in lido and lido.endswith("parou\n"),
           f"o serviço foi removido antes de parar: {lido!r}")
    checar(w.estado_servico() is None, "o serviço ainda existe")


def remover_pela_janela(w, c):
    """The window's "Remover o agente deste PC", clicked twice, while the service runs and the
    window asks for its state: the service is stopped and deleted, the data is gone, and the
    window is back at its welcome page."""
    from janela_captura import Imagem, botao_primario

    instalar(w)
    esperar_rodando(w)
    esperar(w.estado_json, 60, o_que="estado.json escrito pelo serviço")
    with open(os.path.join(w.dados, "config.json"), "w") as f:
        f.write("{}")

    log = open(os.path.join(c.pasta, "janela.log"), "wb")
    c.partes.append(log)
    janela = subprocess.Popen([w.wine_run, w.prefixo, w.exe], env=w.env,
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    c.partes.append(Processo(janela))
    png = os.path.join(c.pasta, "janela.png")

    def botao_remover(captura=png):
        """The removal button's box on the screen (plain or under the pointer), if drawn."""
        checar(janela.poll() is None, f"a janela terminou com {janela.returncode}")
        img = Imagem(*c.tela.capturar(captura))
        for cor in (DANGER_FILL, DANGER_HOVER):
            caixa = img.caixa_da_cor(cor)
            # The button is a wide filled box; anything small is not it.
            if caixa and caixa[2] - caixa[0] >= 100:
                return caixa
        return None
    esperar(botao_remover, 90, 1.0, "o botão de remover na janela")
    time.sleep(2)  # the window settles at its final size

    # The first click arms the button, the next one (within 4 s) confirms. A click the window
    # did not take only delays that: click on the button as drawn until the removal has begun,
    # when the button gives way to its progress line.
    def ainda_rodando():
        estado = w.estado_servico()
        if estado is None:  # gone, or sc did not answer: ask once more
            time.sleep(0.3)
            estado = w.estado_servico()
        return estado == "RUNNING"

    fim = time.monotonic() + 60
    cliques = 0
    while ainda_rodando():
        checar(time.monotonic() < fim, "a janela não começou a remoção")
        # Each screenshot kept, to see afterwards what every click met.
        caixa = botao_remover(os.path.join(c.pasta, f"antes-do-clique-{cliques + 1}.png"))
        if caixa is None:
            time.sleep(0.5)
            continue
        x, y = (caixa[0] + caixa[2]) // 2, (caixa[1] + caixa[3]) // 2
        ajudante(w, c, "clicar", str(x), str(y))
        cliques += 1

    esperar(lambda: w.estado_servico() is None, 90, 0.5, "a janela remover o serviço")
    sobrou = esperar(lambda: not any(os.path.exists(os.path.join(w.dados, n)) for n in
                                     ("credenciais", "fila", "logs", "estado.json", "config.json"))
                     or None, 30, 0.5, "a janela apagar os dados")
    checar(sobrou, "dados do agente ficaram")

    def boas_vindas():
        checar(janela.poll() is None, f"a janela terminou com {janela.returncode}")
        img = Imagem(*c.tela.capturar(png))
        jan = img.caixa_da_cor((0x0C, 0x0E, 0x10))
        if jan is None or img.caixa_da_cor(DANGER_FILL) or img.caixa_da_cor(DANGER_HOVER):
            return None  # the removal section is still there
        try:
            return botao_primario(img, jan)  # "Começar"
        except AssertionError:
            return None
    esperar(boas_vindas, 30, 1.0, "a página de boas-vindas depois da remoção")


CENARIOS = {f.__name__: f for f in (instalar_com_handle_aberto, desinstalar_servico_lento,
                                      remover_pela_janela)}
PRECISAM_DA_TELA = {"remover_pela_janela"}


class Processo:
    def __init__(self, proc):
        self.proc = proc

    def parar(self):
        terminar(self.proc)


class Contexto:
    def __init__(self, pasta, ajudante_exe):
        self.pasta = pasta
        self.ajudante = ajudante_exe
        self.partes = []
        self.tela = None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cenario", required=True, choices=sorted(CENARIOS))
    p.add_argument("--wine-run", required=True)
    p.add_argument("--pasta", required=True)
    p.add_argument("--ajudante", required=True)
    p.add_argument("exe")
    args = p.parse_args()
    if wine_ausente():
        return PULAR
    if args.cenario in PRECISAM_DA_TELA:
        for ferramenta in ("Xvfb", "xwd", "/usr/bin/convert"):
            if shutil.which(ferramenta) is None:
                print(f"{ferramenta} não encontrado: cenário pulado")
                return PULAR
    parar_com_sinais()
    pasta = pasta_limpa(args.pasta)
    c = Contexto(pasta, os.path.abspath(args.ajudante))
    if args.cenario in PRECISAM_DA_TELA:
        from janela_captura import Tela
        # Before the prefix boots: Wine's desktop takes the display of its first client.
        c.tela = Tela()
        os.environ["DISPLAY"] = c.tela.display
        os.environ.pop("WAYLAND_DISPLAY", None)

    def parar_tela():
        if c.tela is not None:
            c.tela.parar()
    return rodar_no_wine(args.cenario, pasta,
                         lambda: Windows(os.path.abspath(args.wine_run), args.exe, pasta),
                         lambda w: CENARIOS[args.cenario](w, c),
                         antes=lambda: parar_partes(c.partes), depois=parar_tela)


if __name__ == "__main__":
    sys.exit(main())
