"""Everything the panel holds, behind one lock held only for short copies and updates."""

import copy
import secrets
import threading
import time

# No I, L, O, 0 or 1: a person reads the code off a screen and types it.
CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789"
CODE_LENGTH = 12
AUTO_ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"

LOG_LIMIT = 200_000
NOT_SET = object()


def new_code():
    return "".join(secrets.choice(CODE_ALPHABET) for _ in range(CODE_LENGTH))


def format_code(code):
    return "-".join(code[i : i + 4] for i in range(0, len(code), 4))


def normalize_code(text):
    return "".join(ch for ch in text if ch not in "- \t").upper()


def auto_id():
    return "".join(secrets.choice(AUTO_ID_ALPHABET) for _ in range(20))


def uid_for(chipeira_id):
    return f"agente-{chipeira_id}"


class Config:
    def __init__(self, project, api_key, auth_emulator, token_lifetime, code_lifetime):
        self.project = project
        self.api_key = api_key
        self.auth_emulator = auth_emulator
        self.token_lifetime = float(token_lifetime)
        self.code_lifetime = float(code_lifetime)
        self.expires_in = NOT_SET  # raw JSON value sent as expires_in; NOT_SET = the lifetime
        self.rotation = True
        self.rules = True
        self.latency = 0.0  # seconds every API request waits before it is answered
        # A batch create over a stored document: "negada" (PERMISSION_DENIED, as rules that
        # allow creating but not updating answer) or "existe" (ALREADY_EXISTS, no such rule).
        self.repeated_create = "negada"

    def as_json(self):
        return {
            "projeto": self.project,
            "apiKey": self.api_key,
            "authEmulador": self.auth_emulator,
            "duracaoToken": self.token_lifetime,
            "validadeCodigo": self.code_lifetime,
            "expiresIn": None if self.expires_in is NOT_SET else self.expires_in,
            "expiresInFixo": self.expires_in is not NOT_SET,
            "rotacao": self.rotation,
            "regras": self.rules,
            "latenciaSegundos": self.latency,
            "criacaoRepetida": self.repeated_create,
        }


class Estado:
    def __init__(self, config):
        self.lock = threading.RLock()
        self.stop = threading.Event()
        self.config = config
        self._initial_config = copy.copy(config)
        self.started = time.time()
        self.reset()

    def reset(self):
        """Back to the state right after start: no documents, codes, tokens, faults or log."""
        with self.lock:
            self.config.__dict__.update(copy.copy(self._initial_config).__dict__)
            # path below ".../documents/" -> {"fields", "createTime", "updateTime"}
            self.documents = {}
            # chipeiraId -> {"uid", "negada"}
            self.links = {}
            # normalized code -> record
            self.codes = {}
            self.custom_tokens = {}  # token -> {"uid", "exp"}
            self.refresh_tokens = {}  # token -> {"uid", "revogado"}
            self.id_tokens = {}  # token -> {"uid", "exp", "revogado"}
            self.faults = []
            self.write_faults = []  # per write of a batchWrite, by document-id prefix
            self.fault_seq = 0
            self.down = None  # {"ate": monotonic deadline, "modo": "fechar"|"pendurar"}
            self.log = []
            self.log_seq = 0

    # Request log: entries are dicts updated in place under the lock.
    def log_request(self, entry):
        with self.lock:
            self.log_seq += 1
            entry["seq"] = self.log_seq
            self.log.append(entry)
            if len(self.log) > LOG_LIMIT:
                del self.log[: len(self.log) - LOG_LIMIT]
            return entry

    def update_log(self, entry, **values):
        with self.lock:
            entry.update(values)

    def log_since(self, after, prefix=None):
        with self.lock:
            return [
                dict(e)
                for e in self.log
                if e["seq"] > after and (prefix is None or e["caminho"].startswith(prefix))
            ]

    def root_name(self):
        return f"projects/{self.config.project}/databases/(default)/documents"
