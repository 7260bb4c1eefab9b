"""HTTP server: routing, request log, injected faults, control API and the web page."""

import http.server
import json
import os
import socket
import struct
import sys
import threading
import time
import traceback
import urllib.parse

from . import autenticacao, controle, firestore
from .erros import Reply, google_error

MAX_BODY = 32 * 1024 * 1024
LOGGED_BODY = 64 * 1024
IDLE_TIMEOUT = 60

SIGN_IN_PATH = "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken"
REFRESH_PATH = "/securetoken.googleapis.com/v1/token"
PAIR_PATH = "/api/pair"

PAGE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pagina.html")


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query
        self.pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        self.headers = headers
        self.body = body
        raw_type = headers.get("Content-Type") or ""
        self.content_type = raw_type.split(";", 1)[0].strip().lower()
        self.uid = None


class BadRequest(Exception):
    pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "painel-dev/1.0"
    sys_version = ""
    timeout = IDLE_TIMEOUT
    # Headers and body go out in two writes; with Nagle on, a client's delayed ACK adds ~40 ms.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if self.server.verbose:
            sys.stderr.write("painel-dev: " + (format % args) + "\n")

    def do_GET(self):
        self._dispatch()

    def do_POST(self):
        self._dispatch()

    def do_PATCH(self):
        self._dispatch()

    def do_DELETE(self):
        self._dispatch()

    def do_PUT(self):
        self._dispatch()

    # ------------------------------------------------------------ plumbing

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            total = 0
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise BadRequest("corpo chunked truncado")
                try:
                    size = int(line.split(b";", 1)[0].strip(), 16)
                except ValueError:
                    raise BadRequest("tamanho de chunk inválido") from None
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY:
                    raise BadRequest("corpo grande demais")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = self.headers.get("Content-Length")
        if not length:
            return b""
        try:
            size = int(length)
        except ValueError:
            raise BadRequest("Content-Length inválido") from None
        if size < 0 or size > MAX_BODY:
            raise BadRequest("corpo grande demais")
        data = self.rfile.read(size)
        if len(data) != size:
            raise BadRequest("corpo truncado")
        return data

    def _send(self, reply, headers=None):
        body = reply.body
        if isinstance(body, (dict, list)):
            data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        elif isinstance(body, str):
            data = body.encode("utf-8")
        elif body is None:
            data = b""
        else:
            data = body
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _stream(self, status, size, unsized, headers, entry):
        """`size` bytes of filler in 64 KiB writes; how many went out is logged ("enviados"),
        so a test sees where a client that refuses a huge answer cut it."""
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        if unsized:
            self.send_header("Connection", "close")  # the body ends when the connection does
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        chunk = b" " * 65536
        sent = 0
        try:
            while sent < size and not self.server.state.stop.is_set():
                n = min(len(chunk), size - sent)
                self.wfile.write(chunk[:n])
                sent += n
        except OSError:
            self.close_connection = True
        finally:
            self.server.state.update_log(entry, enviados=sent)

    def _reset_connection(self):
        """Drop the connection with a TCP reset, as a dead server or proxy would."""
        self.close_connection = True
        self.server.mark_reset(self.request)

    def _wait(self, seconds):
        """Sleeps, but never past the server's stop."""
        if seconds > 0:
            self.server.state.stop.wait(seconds)

    # ------------------------------------------------------------ routing

    def _dispatch(self):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, url.query
        try:
            body = self._read_body()
        except BadRequest as exc:
            self.close_connection = True
            self._send(google_error(400, str(exc)))
            return
        if path.startswith("/_control/"):
            self._control(path, query, body)
            return
        if self.command == "GET" and path in ("/", "/index.html"):
            self._page()
            return
        if self.command == "GET" and path == "/favicon.ico":
            self._send(Reply(204, b"", "image/x-icon"))
            return
        req = Request(self.command, path, query, self.headers, body)
        entry = state.log_request(
            {
                "t": time.time(),
                "metodo": self.command,
                "caminho": path,
                "consulta": query,
                "pares": [list(p) for p in req.pairs],
                "tipoConteudo": self.headers.get("Content-Type"),
                "userAgent": self.headers.get("User-Agent"),
                "autorizacao": bool(self.headers.get("Authorization")),
                "corpo": body[:LOGGED_BODY].decode("utf-8", "replace"),
                "status": None,
            }
        )
        # The same latency for every API request, as a far-away service adds.
        self._wait(state.config.latency)
        if self._injected(req, entry):
            return
        try:
            reply = self._api(req)
        except Exception:  # a bug here must not kill the connection thread silently
            traceback.print_exc(file=sys.stderr)
            reply = google_error(500, note="erro interno do painel-dev")
        state.update_log(entry, status=reply.status, uid=req.uid, nota=reply.note)
        self._send(reply)

    def _injected(self, req, entry):
        """Applies the down state or a matching fault; True when the request is answered."""
        state = self.server.state
        down = controle.current_down(state)
        if down:
            if down["modo"] == "pendurar":
                self._wait(max(0.0, down["ate"] - time.monotonic()))
            state.update_log(entry, falha="fora do ar")
            self._reset_connection()
            return True
        fault = controle.take_fault(state, req.method, req.path, len(req.body or b""))
        if fault is None:
            return False
        self._wait(fault["atrasoSegundos"])
        if fault["fechar"]:
            state.update_log(entry, falha=f"falha {fault['id']}: conexão fechada")
            self._reset_connection()
            return True
        if fault["status"] is None:
            state.update_log(entry, falha=f"falha {fault['id']}: atraso")
            return False
        status = fault["status"]
        if fault["corpoBytes"] is not None:
            state.update_log(entry, status=status, falha=f"falha {fault['id']}")
            self._stream(status, fault["corpoBytes"], fault["semTamanho"], fault["cabecalhos"], entry)
            return True
        if fault["corpo"] is not None:
            corpo = fault["corpo"]
            content_type = fault["tipoConteudo"] or (
                "application/json; charset=UTF-8"
                if isinstance(corpo, (dict, list))
                else "text/plain; charset=UTF-8"
            )
            reply = Reply(status, corpo, content_type)
        else:
            reply = google_error(status) if status >= 400 else Reply(status, {})
        state.update_log(entry, status=status, falha=f"falha {fault['id']}")
        self._send(reply, fault["cabecalhos"])
        return True

    def _api(self, req):
        state = self.server.state
        if req.path == PAIR_PATH:
            return autenticacao.pair(state, req)
        if not state.config.auth_emulator:
            if req.path == SIGN_IN_PATH:
                return autenticacao.sign_in_with_custom_token(state, req)
            if req.path == REFRESH_PATH:
                return autenticacao.refresh_token(state, req)
        if req.path.startswith("/v1/"):
            return firestore.handle(state, req)
        return google_error(404, f"painel-dev não conhece {req.path}")

    def _control(self, path, query, body):
        parts = [urllib.parse.unquote(p) for p in path[len("/_control/") :].split("/") if p]
        values = {}
        for key, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
            values.setdefault(key, value)
        parsed = None
        if body:
            try:
                parsed = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                self._send(Reply(400, {"erro": "corpo JSON inválido"}))
                return
        try:
            reply = controle.handle(
                self.server.state, self.command, parts, values, parsed, self.server.port
            )
        except Exception:
            traceback.print_exc(file=sys.stderr)
            reply = Reply(500, {"erro": "erro interno do painel-dev"})
        self._send(reply)

    def _page(self):
        with open(PAGE_FILE, "rb") as page:
            data = page.read()
        self._send(Reply(200, data, "text/html; charset=UTF-8"))


class Servidor(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, state, verbose=False):
        self.state = state
        self.verbose = verbose
        self._reset_lock = threading.Lock()
        self._reset_ids = set()
        super().__init__(address, Handler)
        self.port = self.server_address[1]

    def mark_reset(self, sock):
        with self._reset_lock:
            self._reset_ids.add(id(sock))

    def shutdown_request(self, request):
        with self._reset_lock:
            reset = id(request) in self._reset_ids
            self._reset_ids.discard(id(request))
        if reset:
            # No shutdown(): a FIN first would read as an empty reply, not a reset.
            try:
                request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            request.close()
            return
        super().shutdown_request(request)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)
