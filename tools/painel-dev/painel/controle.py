"""Control API for tests and the web page: /_control/..."""

import time

from . import autenticacao
from .erros import Reply
from .estado import NOT_SET, uid_for
from .firestore import children
from .valores import InvalidValue, normalize_fields, now_timestamp, plain_fields


def _error(code, text):
    return Reply(code, {"erro": text}, note=text)


def _ok(body=None):
    return Reply(200, {"ok": True} if body is None else body)


def _number(body, key, minimum=0.0):
    value = body.get(key)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value < minimum:
        raise ValueError(f"{key}: número >= {minimum} esperado")
    return float(value)


def _doc_view(state, rel, doc):
    return {
        "id": rel.rsplit("/", 1)[-1],
        "name": f"{state.root_name()}/{rel}",
        "fields": doc["fields"],
        "createTime": doc["createTime"],
        "updateTime": doc["updateTime"],
        "dados": plain_fields(doc["fields"]),
        # The fields exactly as the last write sent them, before the service's normalization.
        "camposEnviados": doc.get("sent"),
    }


def _chipeira_ids(state):
    ids = set(state.links)
    for rel in state.documents:
        parts = rel.split("/")
        if parts[0] == "chipeiras" and len(parts) >= 2:
            ids.add(parts[1])
    return sorted(ids)


def _sms_list(state, cid, last=None):
    """(total, views of the SMS in creation order, only the latest `last` when given)."""
    docs = children(state, f"chipeiras/{cid}/sms")
    docs.sort(key=lambda item: (item[1]["createTime"], item[0]))
    total = len(docs)
    if last is not None:
        docs = docs[-last:] if last > 0 else []
    return total, [_doc_view(state, rel, doc) for rel, doc in docs]


def _chipeira_view(state, cid, last_sms=None):
    link = state.links.get(cid)
    rel = f"chipeiras/{cid}"
    doc = state.documents.get(rel)
    total, sms = _sms_list(state, cid, last_sms)
    return {
        "chipeiraId": cid,
        "uid": link["uid"] if link else None,
        "vinculada": link is not None,
        "negada": bool(link and link["negada"]),
        "documento": _doc_view(state, rel, doc) if doc else None,
        "totalSms": total,
        "sms": sms,
    }


SMS_TEMPLATE = {
    "slot": {"integerValue": "1"},
    "porta": {"stringValue": "COM1"},
    "imsi": {"nullValue": None},
    "numero": {"nullValue": None},
    "de": {"stringValue": "+5511900000000"},
    "data": {"nullValue": None},
    "texto": {"stringValue": "mensagem de teste"},
    "codigo": {"nullValue": None},
}


def _add_sms(state, cid, body):
    docs = body.get("documentos")
    if docs is None:
        count = int(_number(body, "quantidade", 1))
        template = body.get("campos", SMS_TEMPLATE)
        stamp = now_timestamp()
        fields = dict(template)
        fields.setdefault("recebidoEm", {"timestampValue": stamp})
        fields.setdefault("expiraEm", {"timestampValue": stamp})
        docs = [{"id": f"teste{i:05d}", "fields": fields} for i in range(count)]
    if not isinstance(docs, list):
        raise ValueError("documentos: lista esperada")
    prepared = []
    for i, item in enumerate(docs):
        if not isinstance(item, dict) or not isinstance(item.get("id"), str) or not item["id"]:
            raise ValueError(f"documentos[{i}]: id esperado")
        try:
            fields = normalize_fields(item.get("fields", {}), f"documentos[{i}].fields")
        except InvalidValue as exc:
            raise ValueError(str(exc)) from None
        prepared.append((item["id"], fields))
    with state.lock:
        stamp = now_timestamp()
        for doc_id, fields in prepared:
            state.documents[f"chipeiras/{cid}/sms/{doc_id}"] = {
                "fields": fields,
                "createTime": stamp,
                "updateTime": stamp,
            }
    return len(prepared)


FAULT_KEYS = (
    "prefixo",
    "metodo",
    "status",
    "vezes",
    "atrasoSegundos",
    "corpo",
    "tipoConteudo",
    "fechar",
    "cabecalhos",
    "corpoBytes",
    "semTamanho",
    "corpoMinimo",
)


def _add_fault(state, body):
    for key in body:
        if key not in FAULT_KEYS:
            raise ValueError(f"chave desconhecida: {key}")
    prefix = body.get("prefixo", "")
    if not isinstance(prefix, str):
        raise ValueError("prefixo: texto esperado")
    method = body.get("metodo")
    if method is not None and not isinstance(method, str):
        raise ValueError("metodo: texto esperado")
    status = body.get("status")
    if status is not None and (isinstance(status, bool) or not isinstance(status, int) or not 100 <= status <= 599):
        raise ValueError("status: inteiro de 100 a 599 esperado")
    times = body.get("vezes", 1)
    if isinstance(times, bool) or not isinstance(times, int) or (times < 1 and times != -1):
        raise ValueError("vezes: inteiro >= 1, ou -1 para sempre")
    delay = _number(body, "atrasoSegundos") if "atrasoSegundos" in body else 0.0
    close = body.get("fechar", False)
    if not isinstance(close, bool):
        raise ValueError("fechar: booleano esperado")
    if status is None and not close and delay == 0:
        raise ValueError("diga status, fechar ou atrasoSegundos")
    content_type = body.get("tipoConteudo")
    if content_type is not None and not isinstance(content_type, str):
        raise ValueError("tipoConteudo: texto esperado")
    headers = body.get("cabecalhos", {})
    if not isinstance(headers, dict) or not all(
        isinstance(k, str) and isinstance(v, str) for k, v in headers.items()
    ):
        raise ValueError("cabecalhos: objeto de textos esperado")
    filler = body.get("corpoBytes")
    if filler is not None and (isinstance(filler, bool) or not isinstance(filler, int) or filler < 0):
        raise ValueError("corpoBytes: inteiro >= 0 esperado")
    if filler is not None and status is None:
        raise ValueError("corpoBytes pede status")
    unsized = body.get("semTamanho", False)
    if not isinstance(unsized, bool):
        raise ValueError("semTamanho: booleano esperado")
    minimum = body.get("corpoMinimo", 0)
    if isinstance(minimum, bool) or not isinstance(minimum, int) or minimum < 0:
        raise ValueError("corpoMinimo: inteiro >= 0 esperado")
    with state.lock:
        state.fault_seq += 1
        fault = {
            "id": state.fault_seq,
            "prefixo": prefix,
            "metodo": method.upper() if method else None,
            "status": status,
            "vezes": times,
            "atrasoSegundos": delay,
            "corpo": body.get("corpo"),
            "tipoConteudo": content_type,
            "fechar": close,
            "cabecalhos": dict(headers),
            "corpoBytes": filler,
            "semTamanho": unsized,
            "corpoMinimo": minimum,
            "usadas": 0,
        }
        state.faults.append(fault)
        return dict(fault)


def _add_write_fault(state, body):
    for key in body:
        if key not in ("documento", "codigo", "mensagem", "vezes"):
            raise ValueError(f"chave desconhecida: {key}")
    prefix = body.get("documento", "")
    if not isinstance(prefix, str):
        raise ValueError("documento: texto esperado")
    code = body.get("codigo")
    if isinstance(code, bool) or not isinstance(code, int) or not 1 <= code <= 16:
        raise ValueError("codigo: google.rpc.Code de 1 a 16 esperado")
    message = body.get("mensagem", "")
    if not isinstance(message, str):
        raise ValueError("mensagem: texto esperado")
    times = body.get("vezes", 1)
    if isinstance(times, bool) or not isinstance(times, int) or (times < 1 and times != -1):
        raise ValueError("vezes: inteiro >= 1, ou -1 para sempre")
    with state.lock:
        state.fault_seq += 1
        fault = {"id": state.fault_seq, "documento": prefix, "codigo": code,
                 "mensagem": message, "vezes": times, "usadas": 0}
        state.write_faults.append(fault)
        return dict(fault)


def take_fault(state, method, path, body_size=0):
    """The first fault rule matching the request, consuming one use. Under its own lock hold."""
    with state.lock:
        for fault in state.faults:
            if fault["metodo"] and fault["metodo"] != method:
                continue
            if not path.startswith(fault["prefixo"]):
                continue
            if body_size < fault.get("corpoMinimo", 0):
                continue
            fault["usadas"] += 1
            if fault["vezes"] != -1:
                fault["vezes"] -= 1
                if fault["vezes"] == 0:
                    state.faults.remove(fault)
            return dict(fault)
        return None


def current_down(state):
    with state.lock:
        if state.down and time.monotonic() >= state.down["ate"]:
            state.down = None
        return dict(state.down) if state.down else None


def _set_config(state, body):
    config = state.config
    with state.lock:
        for key, value in body.items():
            if key == "duracaoToken":
                config.token_lifetime = _number(body, key)
            elif key == "validadeCodigo":
                config.code_lifetime = _number(body, key)
            elif key == "expiresIn":
                config.expires_in = value
            elif key == "expiresInPadrao":
                if value is True:
                    config.expires_in = NOT_SET
            elif key == "latenciaSegundos":
                config.latency = _number(body, key)
            elif key == "criacaoRepetida":
                if value not in ("negada", "existe"):
                    raise ValueError("criacaoRepetida: negada ou existe")
                config.repeated_create = value
            elif key in ("rotacao", "regras"):
                if not isinstance(value, bool):
                    raise ValueError(f"{key}: booleano esperado")
                setattr(config, "rotation" if key == "rotacao" else "rules", value)
            else:
                raise ValueError(f"chave desconhecida: {key}")
        return config.as_json()


def _int_arg(query, key, default):
    raw = query.get(key)
    if raw is None:
        return default
    try:
        return int(raw)
    except ValueError:
        raise ValueError(f"{key}: inteiro esperado") from None


def handle(state, method, parts, query, body, port):
    """parts: path segments after /_control/; query: dict of first values; body: JSON or None."""
    try:
        return _route(state, method, parts, query, body if isinstance(body, dict) else {}, port)
    except ValueError as exc:
        return _error(400, str(exc))


def _route(state, method, parts, query, body, port):
    key = (method, parts[0] if parts else "")
    n = len(parts)
    if key == ("GET", "saude") and n == 1:
        return _ok({"ok": True, "porta": port, "projeto": state.config.project})
    if key == ("GET", "config") and n == 1:
        with state.lock:
            return _ok(state.config.as_json())
    if key == ("POST", "config") and n == 1:
        return _ok(_set_config(state, body))
    if key == ("GET", "codigos") and n == 1:
        return _ok({"codigos": autenticacao.list_codes(state)})
    if key == ("POST", "codigos") and n == 1:
        validade = _number(body, "validadeSegundos", -1e9) if "validadeSegundos" in body else None
        for name in ("chipeiraId", "nome", "codigo"):
            if name in body and not (isinstance(body[name], str) and body[name]):
                raise ValueError(f"{name}: texto não vazio esperado")
        record = autenticacao.create_code(
            state, body.get("chipeiraId"), body.get("nome"), validade, body.get("codigo")
        )
        return _ok(record)
    if key == ("GET", "estado") and n == 1:
        with state.lock:
            return _ok(
                {
                    "config": state.config.as_json(),
                    "chipeiras": [_chipeira_view(state, c, 0) for c in _chipeira_ids(state)],
                    "documentos": len(state.documents),
                    "falhas": [dict(f) for f in state.faults],
                    "fora": dict(state.down) if state.down else None,
                    "requisicoes": state.log_seq,
                }
            )
    if key == ("GET", "documentos") and n == 1:
        with state.lock:
            return _ok(
                {
                    "documentos": [
                        _doc_view(state, rel, state.documents[rel])
                        for rel in sorted(state.documents)
                    ]
                }
            )
    if parts and parts[0] == "chipeiras":
        return _route_chipeiras(state, method, parts, query, body)
    if key == ("POST", "revogar") and n == 1:
        token = body.get("refreshToken")
        with state.lock:
            record = state.refresh_tokens.get(token) if isinstance(token, str) else None
            if record is None:
                return _error(404, "refresh token desconhecido")
            record["revogado"] = True
        return _ok()
    if key == ("GET", "falhas") and n == 1:
        with state.lock:
            return _ok({"falhas": [dict(f) for f in state.faults]})
    if key == ("POST", "falhas") and n == 1:
        return _ok(_add_fault(state, body))
    if key == ("DELETE", "falhas") and n == 1:
        with state.lock:
            state.faults.clear()
            state.write_faults.clear()
        return _ok()
    if key == ("POST", "falhas-escrita") and n == 1:
        return _ok(_add_write_fault(state, body))
    if key == ("GET", "falhas-escrita") and n == 1:
        with state.lock:
            return _ok({"falhas": [dict(f) for f in state.write_faults]})
    if key == ("POST", "fora") and n == 1:
        seconds = _number(body, "segundos")
        mode = body.get("modo", "fechar")
        if mode not in ("fechar", "pendurar"):
            raise ValueError("modo: fechar ou pendurar")
        with state.lock:
            state.down = {"ate": time.monotonic() + seconds, "modo": mode}
        return _ok()
    if key == ("DELETE", "fora") and n == 1:
        with state.lock:
            state.down = None
        return _ok()
    if key == ("GET", "requisicoes") and n == 1:
        after = _int_arg(query, "desde", 0)
        entries = state.log_since(after, query.get("prefixo"))
        with state.lock:
            last = state.log_seq
        return _ok({"requisicoes": entries, "ultimo": last})
    if key == ("DELETE", "requisicoes") and n == 1:
        with state.lock:
            state.log.clear()
        return _ok()
    if key == ("POST", "reiniciar") and n == 1:
        state.reset()
        return _ok()
    return _error(404, f"rota de controle desconhecida: {method} /_control/{'/'.join(parts)}")


def _route_chipeiras(state, method, parts, query, body):
    n = len(parts)
    if n == 1 and method == "GET":
        last = _int_arg(query, "sms", None)
        with state.lock:
            return _ok({"chipeiras": [_chipeira_view(state, c, last) for c in _chipeira_ids(state)]})
    cid = parts[1] if n >= 2 else ""
    if n == 2 and method == "GET":
        with state.lock:
            if cid not in _chipeira_ids(state):
                return _error(404, f"chipeira {cid} desconhecida")
            return _ok(_chipeira_view(state, cid, _int_arg(query, "sms", None)))
    if n == 2 and method == "DELETE":
        with state.lock:
            existed = state.documents.pop(f"chipeiras/{cid}", None) is not None
            removed = 0
            if query.get("sms") in ("1", "true"):
                for rel, _ in children(state, f"chipeiras/{cid}/sms"):
                    del state.documents[rel]
                    removed += 1
        return _ok({"ok": True, "existia": existed, "smsApagados": removed})
    if n == 3 and parts[2] == "sms" and method == "GET":
        with state.lock:
            return _ok({"sms": _sms_list(state, cid)[1]})
    if n == 3 and parts[2] == "sms" and method == "POST":
        return _ok({"criados": _add_sms(state, cid, body)})
    if n == 3 and parts[2] == "negar" and method == "POST":
        deny = body.get("negar", True)
        if not isinstance(deny, bool):
            raise ValueError("negar: booleano esperado")
        with state.lock:
            link = state.links.get(cid)
            if link is None:
                return _error(404, f"chipeira {cid} não vinculada")
            link["negada"] = deny
        return _ok()
    if n == 3 and parts[2] == "revogar" and method == "POST":
        also_id = body.get("idTokens", False)
        if not isinstance(also_id, bool):
            raise ValueError("idTokens: booleano esperado")
        count = autenticacao.revoke_uid_refresh_tokens(state, uid_for(cid), also_id)
        return _ok({"ok": True, "revogados": count})
    return _error(404, f"rota de controle desconhecida: {method} /_control/{'/'.join(parts)}")
