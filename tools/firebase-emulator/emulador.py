#!/usr/bin/env python3
"""Starts Google's Auth emulator (installed here by install.sh) and stops it with its process group.

As a program: runs until SIGTERM/SIGINT, writing the Auth port to --port-file once it is ready.
As a module: `with AuthEmulator() as emu: emu.host` for tests.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
READY_TEXT = "All emulators ready"
START_LIMIT = 60.0
STOP_LIMIT = 10.0


class EmulatorNotInstalled(RuntimeError):
    pass


def installed():
    return os.path.exists(os.path.join(HERE, "node_modules", ".bin", "firebase"))


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class AuthEmulator:
    """One emulator process group with its own ports and a throwaway config folder."""

    def __init__(self, port=0, project="demo-test"):
        self.project = project
        self.port = port or _free_port()
        self.host = f"127.0.0.1:{self.port}"
        self.process = None
        self.output = []
        self._ready = threading.Event()
        self._dir = None

    def start(self, limit=START_LIMIT):
        if not installed():
            raise EmulatorNotInstalled(
                "emulador do Auth não instalado: rode tools/firebase-emulator/install.sh"
            )
        self._dir = tempfile.mkdtemp(prefix="auth-emulador-")
        config = {
            "emulators": {
                "auth": {"host": "127.0.0.1", "port": self.port},
                "hub": {"host": "127.0.0.1", "port": _free_port()},
                "logging": {"host": "127.0.0.1", "port": _free_port()},
                "ui": {"enabled": False},
                "singleProjectMode": True,
            }
        }
        with open(os.path.join(self._dir, "firebase.json"), "w", encoding="utf-8") as out:
            json.dump(config, out)
        env = dict(os.environ, CI="true", NO_UPDATE_NOTIFIER="1")
        # The emulator writes its debug log into the working folder: keep it in the temp one.
        self.process = subprocess.Popen(
            [
                os.path.join(HERE, "node_modules", ".bin", "firebase"),
                "--config",
                os.path.join(self._dir, "firebase.json"),
                "emulators:start",
                "--only",
                "auth",
                "--project",
                self.project,
            ],
            cwd=self._dir,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        threading.Thread(target=self._pump, daemon=True).start()
        deadline = time.monotonic() + limit
        while not self._ready.wait(0.1):
            if self.process.poll() is not None or time.monotonic() >= deadline:
                self.stop()
                raise RuntimeError(
                    "o emulador do Auth não ficou pronto:\n" + "".join(self.output[-30:])
                )
        return self

    def _pump(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace")
            self.output.append(line)
            if READY_TEXT in line:
                self._ready.set()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(STOP_LIMIT)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait(STOP_LIMIT)
        if self.process is not None:
            # Children of the group may outlive the leader briefly; make sure none stays.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Emulador do Auth para os testes.")
    parser.add_argument("--port", type=int, default=0, help="porta do Auth; 0 escolhe uma livre")
    parser.add_argument("--port-file", help="arquivo onde escrever a porta quando estiver pronto")
    parser.add_argument("--project", default="demo-test")
    args = parser.parse_args(argv)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    emulator = AuthEmulator(args.port, args.project)
    try:
        emulator.start()
    except (EmulatorNotInstalled, RuntimeError) as exc:
        print(exc, file=sys.stderr)
        return 1
    try:
        if args.port_file:
            tmp = f"{args.port_file}.tmp{os.getpid()}"
            with open(tmp, "w", encoding="ascii") as out:
                out.write(f"{emulator.port}\n")
            os.replace(tmp, args.port_file)
        print(f"emulador do Auth pronto em {emulator.host}", flush=True)
        while not stopping.wait(0.5):
            if emulator.process.poll() is not None:
                print("o emulador do Auth terminou sozinho", file=sys.stderr)
                return 1
        return 0
    finally:
        emulator.stop()


if __name__ == "__main__":
    sys.exit(main())
