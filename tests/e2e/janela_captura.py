"""Screenshot test of the setup window on a display of its own (Xvfb).

    janela_captura.py --pagina boas_vindas|instalada|alertas --saida DIR --linux JANELA_TESTE
    janela_captura.py --pagina boas_vindas|instalada|alertas --saida DIR --wine WINE_RUN PREFIX SMS_AGENT_EXE
    janela_captura.py --pagina boas_vindas|instalada --d3d11 --saida DIR --wine WINE_RUN PREFIX SMS_AGENT_EXE
    janela_captura.py --sem-display SMS_AGENT [ARGS...]
    janela_captura.py --sem-opengl3 DIR --linux SMS_AGENT
    janela_captura.py --sem-opengl3 DIR --wine WINE_RUN PREFIX SMS_AGENT_EXE

Welcome page: nothing installed, empty data folder. Installed page: the service "parado" (on Linux
given to the test entry; under Wine a dummy service named like the agent's, deleted afterwards)
and a state file of four chipeiras: one linked with "nuvem" "ok", one with its cable out, two
more. The window is found on the screen by its panel colour; then a few pixels are checked where
the green primary button, the red cable warning, the green scroll bar handle and the grey
lines under the first card's name (its ports, its slots online and last SMS) must be. Alerts
page: the same service and a state file written long ago with a linked chipeira whose cloud link
fails: the list's age in red under the button, the failure in red at the card's right end, and
the window's bottom on the screen. The
PNG of the last screenshot stays in DIR (also when a check fails). Exit 77 when the display
tools are missing. --sem-display runs the program with no display at all: the window's error.
--sem-opengl3 runs the real program on a display whose OpenGL stops at 2.1 (Mesa's override):
on Linux exit status 1 and the reason on standard error; under Wine the message box with that
reason, found on the screen by its title and its red error icon (DIR/sem_opengl3.png).
--d3d11 sets SMS_JANELA_D3D11=1, the switch that skips OpenGL for the Direct3D 11 window (Wine's
d3d11 draws it over its OpenGL here): the same checks, the same look, DIR/PAGINA_d3d11.png.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PANEL = (0x0C, 0x0E, 0x10)
GREEN = (0x22, 0xC5, 0x5E)
RED = (0xFF, 0x6B, 0x6B)
DANGER_FILL = (0x28, 0x10, 0x12)
WIDTH = 480  # points; one pixel per point on these displays
SCREEN = (1280, 1024)
CONVERT = "/usr/bin/convert"  # ImageMagick itself


class Falhou(AssertionError):
    pass


# ---- The state file of the Installed page ----

def estado_quatro_chipeiras():
    def porta(nome, slot):
        return {"csq": None, "erro": None, "numero": None, "porta": nome, "presente": True,
                "slot": slot, "status": "Online"}

    return {
        "atualizadoEm": "2025-01-31T12:00:00.000Z",
        "filaPendente": 0,
        "chipeiras": [
            # Listed in another order on purpose: the linked one comes first on the page.
            {"chave": "00000000000000c3", "chipeiraId": None, "detectada": True,
             "nuvem": "aguardando código", "portas": [porta("COM11", 1)],
             "rotulo": "COM11 a COM11", "vinculada": False, "vinculadaEm": None},
            {"chave": "00000000000000b2", "chipeiraId": None, "detectada": False,
             "nuvem": "aguardando código", "portas": [porta("COM7", 1), porta("COM8", 2)],
             "rotulo": "COM7 a COM8", "vinculada": False, "vinculadaEm": None},
            {"chave": "00000000000000a1", "chipeiraId": "chip-a1", "detectada": True,
             "nuvem": "ok", "portas": [porta("COM3", 1), porta("COM4", 2)],
             "rotulo": "COM3 a COM4", "ultimoSmsEm": "2025-01-31T11:58:00.000Z",
             "vinculada": True, "vinculadaEm": 1735689600000},
            {"chave": "00000000000000d4", "chipeiraId": None, "nuvem": "aguardando código",
             "portas": [porta("COM15", 1)], "rotulo": "COM15 a COM15", "vinculada": False,
             "vinculadaEm": None},
        ],
    }


def estado_alertas():
    """A list the agent stopped writing hours ago; its linked chipeira's cloud link failing."""
    def porta(nome, slot):
        return {"csq": None, "erro": None, "numero": None, "porta": nome, "presente": True,
                "slot": slot, "status": "Online"}

    return {
        "atualizadoEm": "2025-01-31T12:00:00.000Z",
        "filaPendente": 3,
        "chipeiras": [
            {"chave": "00000000000000a1", "chipeiraId": "chip-a1", "detectada": True,
             "nuvem": "Firestore recusou a gravação do status (HTTP 503 UNAVAILABLE: The service "
                      "is currently unavailable)",
             "portas": [porta("COM3", 1), porta("COM4", 2)], "rotulo": "COM3 a COM4",
             "vinculada": True, "vinculadaEm": 1735689600000},
            {"chave": "00000000000000b2", "chipeiraId": None, "detectada": True,
             "nuvem": "aguardando código", "portas": [porta("COM7", 1)],
             "rotulo": "COM7 a COM7", "vinculada": False, "vinculadaEm": None},
        ],
    }


# ---- Display and screenshots ----

class Tela:
    """A private Xvfb server; stopped on exit."""

    def __init__(self, *opcoes):
        leitura, escrita = os.pipe()
        # -noreset: by default the server resets whenever its last client leaves (a program
        # that ends, Wine's own processes), and a screenshot taken then cannot connect.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(escrita), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset", *opcoes],
            pass_fds=(escrita,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(escrita)
        numero = b""
        fim = time.monotonic() + 20
        while not numero.endswith(b"\n") and time.monotonic() < fim:
            parte = os.read(leitura, 16)
            if not parte:
                break
            numero += parte
        os.close(leitura)
        if not numero.strip():
            self.parar()
            raise Falhou("o Xvfb não informou o número do display")
        self.display = ":" + numero.decode().strip()

    def escala(self, fator):
        """Desktop scale as X11 toolkits read it at start-up (Xft.dpi, 96 per 100 %); the
        server keeps it after xprop leaves because it never resets (-noreset)."""
        subprocess.run(["xprop", "-root", "-display", self.display, "-f", "RESOURCE_MANAGER",
                        "8s", "-set", "RESOURCE_MANAGER", f"Xft.dpi:\t{round(96 * fator)}\n"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30,
                       check=True)

    def capturar(self, png):
        """The whole screen as (width, height, RGB bytes); also written to png."""
        # A capture that meets a window being destroyed can fail: a few more tries.
        for tentativa in range(5):
            r = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            if r.returncode == 0 and r.stdout:
                break
            if tentativa == 4:
                raise Falhou(f"xwd falhou ({r.returncode}): "
                             f"{r.stderr.decode('utf-8', 'replace').strip()}")
            time.sleep(0.5)
        xwd = r.stdout
        subprocess.run([CONVERT, "xwd:-", png], input=xwd, timeout=30, check=True)
        ppm = subprocess.run([CONVERT, "xwd:-", "ppm:-"], input=xwd, stdout=subprocess.PIPE,
                             timeout=30, check=True).stdout
        return ler_ppm(ppm)

    def parar(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def ler_ppm(dados):
    campos = []
    i = 0
    while len(campos) < 4:
        while dados[i:i + 1].isspace():
            i += 1
        if dados[i:i + 1] == b"#":
            i = dados.index(b"\n", i) + 1
            continue
        j = i
        while not dados[j:j + 1].isspace():
            j += 1
        campos.append(dados[i:j])
        i = j
    if campos[0] != b"P6" or campos[3] != b"255":
        raise Falhou("captura em formato inesperado")
    w, h = int(campos[1]), int(campos[2])
    return w, h, dados[i + 1:i + 1 + w * h * 3]


class Imagem:
    def __init__(self, w, h, rgb):
        self.w, self.h, self.rgb = w, h, rgb

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.rgb[i:i + 3])

    def caixa_da_cor(self, cor):
        """Bounding box (left, top, right, bottom exclusive) of the pixels of exactly that
        colour, looking for runs of four to skip stray pixels."""
        padrao = bytes(cor) * 4
        linha = self.w * 3
        topo = base = esq = dir_ = None
        for y in range(self.h):
            faixa = self.rgb[y * linha:(y + 1) * linha]
            i = faixa.find(padrao)
            while i >= 0 and i % 3:
                i = faixa.find(padrao, i + 1)
            if i < 0:
                continue
            j = faixa.rfind(padrao)
            while j >= 0 and j % 3:
                j = faixa.rfind(padrao, 0, j + len(padrao) - 1)
            x0, x1 = i // 3, j // 3 + 4
            topo = y if topo is None else topo
            base = y + 1
            esq = x0 if esq is None else min(esq, x0)
            dir_ = x1 if dir_ is None else max(dir_, x1)
        if topo is None:
            return None
        return esq, topo, dir_, base


def avermelhado(p):
    """#FF6B6B text over the panel at half coverage or more (small glyphs never reach the full
    colour): red well above green, green and blue alike."""
    r, g, b = p
    return r - g >= 60 and abs(g - b) <= 12


# ---- Checks, in window coordinates (x from the inside's left edge, y from its top) ----

def faixas(linhas):
    """Contiguous runs of the given sorted row numbers, as (first, last) pairs."""
    out = []
    for y in linhas:
        if out and y == out[-1][1] + 1:
            out[-1][1] = y
        else:
            out.append([y, y])
    return [tuple(f) for f in out]


def botao_primario(img, jan):
    """The green primary button: rows where the panel ends and exact green begins at 24 points
    from the left, and green is still there near the end of its 150 points (columns clear of
    the centred caption); one band 28-36 high, its rounded corners aside."""
    esq, topo, dir_, base = jan
    linhas = [y - topo for y in range(topo, base)
              if img.px(esq + 23, y) == PANEL and img.px(esq + 26, y) == GREEN
              and img.px(esq + 24 + 145, y) == GREEN]
    bandas = [f for f in faixas(linhas) if 28 <= f[1] - f[0] + 1 <= 36]
    if not bandas:
        raise Falhou(f"botão verde a 24 pontos da borda não encontrado (linhas {faixas(linhas)})")
    return bandas[0]


def barra_de_rolagem(img, jan):
    """The green handle of the list's scroll bar, between 24 and 24+14 points from the right."""
    esq, topo, dir_, base = jan
    melhor = None
    for x in range(dir_ - 24 - 14, dir_ - 24):
        linhas = [y - topo for y in range(topo, base) if img.px(x, y) == GREEN]
        for f in faixas(linhas):
            if f[1] - f[0] + 1 >= 20 and (melhor is None or f[1] - f[0] > melhor[1] - melhor[0]):
                melhor = f
    if melhor is None:
        raise Falhou("barra de rolagem verde não encontrada junto à borda direita da lista")
    return melhor


def linhas_vermelhas(img, jan, de_y, ate_y, de_x=24, ate_x=24 + 220):
    """Bands 5-16 rows high of red text on the panel (not inside a danger button), between
    those window rows and columns."""
    esq, topo, dir_, base = jan
    linhas = []
    for y in range(topo + de_y, min(base, topo + ate_y)):
        xs = range(esq + de_x, min(dir_, esq + ate_x))
        if any(img.px(x, y) == DANGER_FILL for x in xs):
            continue
        vermelhos = sum(1 for x in xs if avermelhado(img.px(x, y)))
        if vermelhos >= 2:
            linhas.append(y - topo)
    return [f for f in faixas(linhas) if 5 <= f[1] - f[0] + 1 <= 16], linhas


def aviso_cabo(img, jan, de_y, ate_y):
    """Red text rows on the panel (not inside a danger button) inside the list, near the
    cards' left edge."""
    esq, topo, dir_, base = jan
    linhas = []
    for y in range(topo + de_y, min(base, topo + ate_y)):
        xs = range(esq + 24, esq + 24 + 220)
        if any(img.px(x, y) == DANGER_FILL for x in xs):
            continue
        vermelhos = sum(1 for x in xs if avermelhado(img.px(x, y)))
        if vermelhos >= 2:
            linhas.append(y - topo)
    bandas = [f for f in faixas(linhas) if 5 <= f[1] - f[0] + 1 <= 16]
    if not bandas:
        raise Falhou(f"aviso vermelho do cabo não encontrado na lista (linhas {faixas(linhas)})")
    return bandas[0]


def cinzento(p):
    """#969CA4 text over the panel at half coverage or more: channels alike, mid-bright."""
    return max(p) - min(p) <= 20 and 0x50 <= min(p) and max(p) <= 0xA8


def linhas_do_cartao(img, jan, fator):
    """The first card's lines under its name (ports, then slots online and last SMS): bands of
    grey text, with no brighter glyph in their rows (the name is white), above the card's red
    unlink button, near the cards' left edge."""
    esq, topo, dir_, base = jan
    xs = range(esq + round(34 * fator), esq + round(244 * fator))
    botao = next((y for y in range(topo, base)
                  if sum(1 for x in xs if img.px(x, y) == DANGER_FILL) >= 20), None)
    if botao is None:
        raise Falhou("botão de desvincular do primeiro cartão não encontrado")
    linhas = []
    for y in range(botao - round(80 * fator), botao):
        pixels = [img.px(x, y) for x in xs]
        if any(max(p) > 0xB8 for p in pixels):
            continue  # the white name, or a border
        if sum(1 for p in pixels if cinzento(p)) >= 2:
            linhas.append(y - topo)
    bandas = [f for f in faixas(linhas) if round(4 * fator) <= f[1] - f[0] + 1 <= round(16 * fator)]
    if len(bandas) < 2:
        raise Falhou(f"as duas linhas cinzentas sob o nome do cartão não foram encontradas "
                     f"(linhas {faixas(linhas)})")
    return bandas[:2]


def conferir_150(img):
    """150 % on 1280 x 1024: 720 pixels wide, and all of it in the work area down to the
    removal button and the footer line under it."""
    jan = img.caixa_da_cor(PANEL)
    if jan is None:
        raise Falhou("janela não encontrada na tela")
    esq, topo, dir_, base = jan
    if dir_ - esq != WIDTH * 3 // 2:
        raise Falhou(f"largura interna {dir_ - esq}, esperada {WIDTH * 3 // 2}")
    # Without a work area from the OS the window keeps 48 points (72 pixels here) for a task bar.
    limite = SCREEN[1] - 72
    if base > limite or topo < 0:
        raise Falhou(f"a janela ({topo} a {base}) sai da área de trabalho (0 a {limite})")
    remover = Imagem.caixa_da_cor(Imagem(img.w, img.h, img.rgb), DANGER_FILL)
    if remover is None or remover[3] > base:
        raise Falhou(f"botão vermelho de remoção fora da janela ({remover}, base {base})")
    # The footer: light text in the last 40 pixels, below the removal button.
    claras = [y for y in range(max(remover[3], base - 40), base)
              if any(min(img.px(x, y)) >= 200 for x in range(esq, dir_))]
    if not claras:
        raise Falhou("rodapé não encontrado na base da janela")
    return {"janela": jan, "remover": remover, "rodape": [claras[0] - topo, claras[-1] - topo],
            "linhas_do_cartao": linhas_do_cartao(img, jan, 1.5)}


def conferir(pagina, img):
    if pagina == "instalada_150":
        return conferir_150(img)
    jan = img.caixa_da_cor(PANEL)
    if jan is None:
        raise Falhou("janela não encontrada na tela")
    esq, topo, dir_, base = jan
    if dir_ - esq != WIDTH:
        raise Falhou(f"largura interna {dir_ - esq}, esperada {WIDTH}")
    if base - topo < 420:
        raise Falhou(f"altura interna {base - topo} abaixo de 420")
    achados = {"janela": jan, "botao_verde": botao_primario(img, jan)}
    if pagina == "instalada":
        barra = barra_de_rolagem(img, jan)
        achados["barra_rolagem"] = barra
        # The list starts at the handle's top (not scrolled); the cable warning is in card 2.
        achados["aviso_cabo"] = aviso_cabo(img, jan, barra[0], barra[0] + 400)
        achados["linhas_do_cartao"] = linhas_do_cartao(img, jan, 1)
    if pagina == "alertas":
        if base > SCREEN[1]:
            raise Falhou(f"a base da janela ({base}) passa da tela ({SCREEN[1]})")
        botao = achados["botao_verde"]
        # Under "Instalar o agente" and its grey line: the list's age, in red, on the left.
        idade, linhas = linhas_vermelhas(img, jan, botao[1] + 1, botao[1] + 90)
        if not idade:
            raise Falhou(f"idade da lista em vermelho não encontrada (linhas {faixas(linhas)})")
        achados["idade_lista"] = idade[0]
        # The linked card's header: its error in red at the right end, where the badge goes.
        erro, linhas = linhas_vermelhas(img, jan, idade[0][1] + 1, idade[0][1] + 80,
                                        WIDTH // 2, WIDTH - 24)
        if not erro:
            raise Falhou(f"erro da nuvem em vermelho não encontrado no cartão "
                         f"(linhas {faixas(linhas)})")
        achados["erro_nuvem"] = erro[0]
    return achados


# ---- The program under test ----

class Programa:
    def __init__(self, args, pasta):
        self.args = args
        if args.wine:
            # Wine sets ProgramData itself (the prefix's C:\ProgramData); the prefix is this
            # test's own.
            self.raiz = os.path.join(os.path.abspath(args.wine[1]), "drive_c", "ProgramData")
        else:
            self.raiz = os.path.join(pasta, "ProgramData")
        self.dados = os.path.join(self.raiz, "SmsOlvan")
        self.proc = None
        self.log = open(os.path.join(pasta, "programa.log"), "wb")

    def env(self, display):
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        if self.args.d3d11:
            env["SMS_JANELA_D3D11"] = "1"
            env["SMS_WINE_PASSENV"] = (env.get("SMS_WINE_PASSENV", "") + " SMS_JANELA_D3D11").strip()
        if not self.args.wine:
            env["ProgramData"] = self.raiz
        return env

    def wine(self, display, *comando, limite=120):
        run, prefixo, _ = self.args.wine
        return subprocess.run([run, prefixo, *comando], env=self.env(display),
                              stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                              timeout=limite)

    def wineserver(self, *opcoes):
        prefixo = os.path.abspath(self.args.wine[1])
        subprocess.run(["wineserver", *opcoes], env=dict(os.environ, WINEPREFIX=prefixo),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def iniciar(self, display, instalado, estado):
        if self.args.wine:
            # Wine's own processes of an earlier run may hold a display that is gone.
            self.wineserver("-k")
            self.wineserver("-w")
            self.wine(display, "sc", "delete", "SmsOlvanAgent")
            if instalado:
                r = self.wine(display, "sc", "create", "SmsOlvanAgent",
                              "binPath=", "C:\\windows\\system32\\notepad.exe")
                if r.returncode != 0:
                    raise Falhou(f"sc create falhou ({r.returncode})")
            comando = [self.args.wine[0], self.args.wine[1], self.args.wine[2]]
        else:
            comando = [self.args.linux, "parado" if instalado else "não instalado"]
        # The prefix exists now (wine-run boots it on first use).
        shutil.rmtree(self.dados, ignore_errors=True)
        os.makedirs(self.dados)
        if estado is not None:
            with open(os.path.join(self.dados, "estado.json"), "w", encoding="utf-8") as f:
                json.dump(estado, f, ensure_ascii=False, indent=2)
        self.proc = subprocess.Popen(comando, env=self.env(display), stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log, start_new_session=True)

    def parar(self, display):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.args.wine:
            try:
                self.wine(display, "sc", "delete", "SmsOlvanAgent", limite=60)
            finally:
                self.wineserver("-k")
        shutil.rmtree(self.dados, ignore_errors=True)
        self.log.close()


def sem_display(comando):
    """Without a display the window cannot open: exit status 1 and the toolkit's reason."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with tempfile.TemporaryDirectory(prefix="sms-janela-") as pasta:
        env["ProgramData"] = pasta
        r = subprocess.run(comando, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
    texto = r.stderr.decode("utf-8", "replace")
    esperado = "não foi possível abrir a janela: X11: The DISPLAY environment variable is missing"
    if r.returncode != 1 or esperado not in texto:
        print(f"FALHOU: status {r.returncode}, erro {texto!r}", file=sys.stderr)
        return 1
    return 0


# Mesa then offers at most OpenGL 2.1, as a VM without 3D or a remote session does.
OPENGL_21 = {"MESA_GL_VERSION_OVERRIDE": "2.1", "MESA_GLSL_VERSION_OVERRIDE": "120"}
TITULO = "SMS Olvan - Agente da chipeira"
SEM_OPENGL3 = "não foi possível abrir a janela: o vídeo deste PC não oferece OpenGL 3.0 ("


def janelas_com_titulo(display, titulo):
    """(width, height, x, y) on the screen of every viewable window with exactly that name.

    The tree also lists windows not mapped yet, and a dialog is created before it is placed:
    only what is on the screen now counts, at its absolute place.
    """
    r = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    out = []
    marca = f'"{titulo}":'
    for linha in r.stdout.decode("utf-8", "replace").splitlines():
        if marca not in linha:
            continue
        janela = linha.split()[0]
        d = subprocess.run(["xwininfo", "-id", janela, "-display", display],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        campos = {}
        for item in d.stdout.decode("utf-8", "replace").splitlines():
            chave, _, valor = item.strip().partition(":")
            campos[chave] = valor.strip()
        if campos.get("Map State") != "IsViewable":
            continue
        try:
            out.append((int(campos["Width"]), int(campos["Height"]),
                        int(campos["Absolute upper-left X"]),
                        int(campos["Absolute upper-left Y"])))
        except (KeyError, ValueError):
            continue
    return out


def icone_de_erro(img, caixa):
    """Pixels of the red error icon inside the box, and dark text pixels on its light face."""
    w, h, x0, y0 = caixa
    vermelhos = escuros = claros = 0
    for y in range(y0, min(img.h, y0 + h)):
        for x in range(x0, min(img.w, x0 + w)):
            r, g, b = img.px(x, y)
            if r >= 180 and g <= 90 and b <= 90:
                vermelhos += 1
            elif r + g + b <= 150:
                escuros += 1
            elif min(r, g, b) >= 200:
                claros += 1
    return vermelhos, escuros, claros


def sem_opengl3(saida, args):
    for ferramenta in ("Xvfb", "xwd", "xwininfo"):
        if shutil.which(ferramenta) is None:
            print(f"{ferramenta} não encontrado: teste pulado")
            return 77
    os.makedirs(saida, exist_ok=True)
    png = os.path.join(saida, "sem_opengl3.png")
    tela = Tela()
    pasta = tempfile.mkdtemp(prefix="sms-janela-")
    try:
        if args[0] == "--linux":
            env = dict(os.environ, DISPLAY=tela.display, ProgramData=pasta, **OPENGL_21)
            env.pop("WAYLAND_DISPLAY", None)
            if "ASAN_OPTIONS" in env:
                # Mesa's failed context keeps 128 bytes, reported from the driver once GLFW
                # has unloaded it ("<unknown module>"): not ours to fix, so no leak check here.
                env["ASAN_OPTIONS"] += ":detect_leaks=0"
            r = subprocess.run([args[1]], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            texto = r.stderr.decode("utf-8", "replace")
            if r.returncode != 1 or SEM_OPENGL3 not in texto:
                raise Falhou(f"status {r.returncode}, erro {texto!r}")
            print(texto.strip())
            return 0
        run, prefixo, exe = args[1:4]
        prefixo_abs = os.path.abspath(prefixo)
        servidor = dict(os.environ, WINEPREFIX=prefixo_abs)
        subprocess.run(["wineserver", "-k"], env=servidor, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["wineserver", "-w"], env=servidor, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        env = dict(os.environ, DISPLAY=tela.display, **OPENGL_21,
                   SMS_WINE_PASSENV=" ".join(OPENGL_21))
        env.pop("WAYLAND_DISPLAY", None)
        log_path = os.path.join(pasta, "programa.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([run, prefixo, exe], env=env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log, start_new_session=True)
            try:
                fim = time.monotonic() + 120
                caixa = None
                while caixa is None:
                    time.sleep(1.0)
                    if proc.poll() is not None:
                        raise Falhou(f"o programa terminou com {proc.returncode} sem mostrar a "
                                     "caixa de mensagem")
                    # The message box, smaller than the window would be.
                    caixas = [c for c in janelas_com_titulo(tela.display, TITULO)
                              if c[0] < 480 and c[1] > 80]
                    if caixas:
                        caixa = caixas[0]
                    elif time.monotonic() > fim:
                        raise Falhou("nenhuma caixa de mensagem na tela")
                # A few seconds more: the box must stay, alone, and nothing may crash meanwhile.
                time.sleep(5)
                # A loaded machine may still be painting it: look again for a while.
                fim = time.monotonic() + 30
                while True:
                    caixas = [c for c in janelas_com_titulo(tela.display, TITULO)
                              if c[0] < 480 and c[1] > 80]
                    if not caixas:
                        raise Falhou("a caixa de mensagem sumiu da tela")
                    caixa = caixas[0]
                    w, h, rgb = tela.capturar(png)
                    vermelhos, escuros, claros = icone_de_erro(Imagem(w, h, rgb), caixa)
                    if vermelhos >= 50 and escuros >= 200 and claros >= caixa[0] * caixa[1] // 3:
                        break
                    if time.monotonic() > fim:
                        raise Falhou(f"caixa sem ícone de erro ou texto (vermelhos {vermelhos}, "
                                     f"escuros {escuros}, claros {claros})")
                    time.sleep(1.0)
                if proc.poll() is not None:
                    raise Falhou(f"o programa terminou com {proc.returncode} com a caixa aberta")
                outras = [c for c in janelas_com_titulo(tela.display, TITULO) if c != caixa]
                if any(c[0] >= 480 for c in outras):
                    raise Falhou(f"uma janela do assistente ficou aberta: {outras}")
            finally:
                if proc.poll() is None:
                    proc.terminate()
                    try:
                        proc.wait(15)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                subprocess.run(["wineserver", "-k"], env=servidor, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
        with open(log_path, "rb") as f:
            registro = f.read().decode("utf-8", "replace")
        if "page fault" in registro or "Unhandled" in registro:
            raise Falhou(f"o programa falhou por dentro: {registro.strip()!r}")
        print(json.dumps({"caixa": caixa, "icone_vermelho": vermelhos, "texto": escuros}))
        print(f"captura: {png}")
        return 0
    except Falhou as e:
        print(f"FALHOU: {e}\ncaptura: {png}", file=sys.stderr)
        return 1
    finally:
        tela.parar()
        shutil.rmtree(pasta, ignore_errors=True)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--sem-display":
        return sem_display(sys.argv[2:])
    if len(sys.argv) > 3 and sys.argv[1] == "--sem-opengl3":
        return sem_opengl3(sys.argv[2], sys.argv[3:])
    p = argparse.ArgumentParser()
    p.add_argument("--pagina", choices=["boas_vindas", "instalada", "alertas", "instalada_150"], required=True)
    p.add_argument("--saida", required=True)
    p.add_argument("--limite", type=float, default=120)
    p.add_argument("--d3d11", action="store_true")
    grupo = p.add_mutually_exclusive_group(required=True)
    grupo.add_argument("--linux", metavar="JANELA_TESTE")
    grupo.add_argument("--wine", nargs=3, metavar=("WINE_RUN", "PREFIXO", "EXE"))
    args = p.parse_args()

    for ferramenta in ("Xvfb", "xwd"):
        if shutil.which(ferramenta) is None:
            print(f"{ferramenta} não encontrado: teste pulado")
            return 77
    if not os.access(CONVERT, os.X_OK):
        print(f"{CONVERT} não encontrado: teste pulado")
        return 77

    os.makedirs(args.saida, exist_ok=True)
    png = os.path.join(args.saida, f"{args.pagina}{'_d3d11' if args.d3d11 else ''}.png")
    pasta = tempfile.mkdtemp(prefix="sms-janela-")
    programa = Programa(args, pasta)
    instalada = args.pagina in ("instalada", "alertas", "instalada_150")
    estados = {"instalada": estado_quatro_chipeiras, "alertas": estado_alertas,
               "instalada_150": estado_quatro_chipeiras}

    tela = Tela()
    erro = None
    try:
        if args.pagina == "instalada_150":
            if args.wine:
                print("escala só no Linux (Xft.dpi): teste pulado")
                return 77
            tela.escala(1.5)
        programa.iniciar(tela.display, instalado=instalada,
                         estado=estados[args.pagina]() if instalada else None)
        fim = time.monotonic() + args.limite
        anterior = None
        while True:
            time.sleep(1.0)
            if programa.proc.poll() is not None:
                raise Falhou(f"o programa terminou com {programa.proc.returncode}")
            w, h, rgb = tela.capturar(png)
            try:
                achados = conferir(args.pagina, Imagem(w, h, rgb))
                # Two equal screenshots in a row: the window has settled.
                if rgb == anterior:
                    print(json.dumps(achados))
                    break
                erro = None
            except Falhou as e:
                erro = e
            anterior = rgb
            if time.monotonic() > fim:
                raise erro or Falhou("a janela não parou de mudar")
    except Falhou as e:
        print(f"FALHOU: {e}\ncaptura: {png}\nlog: {os.path.join(pasta, 'programa.log')}",
              file=sys.stderr)
        return 1
    finally:
        programa.parar(tela.display)
        tela.parar()
    print(f"captura: {png}")
    shutil.rmtree(pasta, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
