"""The panel's security rules for what an agent may write: a deny carries a reason for the log."""

from .valores import kind_of

AGENT_FIELDS = ("portas", "vistoEm", "agente")

STATUS_TEXTS = ("Desconectado", "Sem chip", "Online", "Offline")

_OPTIONAL_TEXT = ("stringValue", "nullValue")

SLOT_SCHEMA = {
    "slot": ("integerValue",),
    "porta": ("stringValue",),
    "presente": ("booleanValue",),
    "operadora": _OPTIONAL_TEXT,
    "numero": _OPTIONAL_TEXT,
    "numeroFormatado": _OPTIONAL_TEXT,
    "imsi": _OPTIONAL_TEXT,
    "csq": ("integerValue", "nullValue"),
    "barras": ("integerValue",),
    "status": ("stringValue",),
    "simPronto": ("booleanValue",),
    "erro": _OPTIONAL_TEXT,
}

SMS_SCHEMA = {
    "slot": ("integerValue",),
    "porta": ("stringValue",),
    "imsi": _OPTIONAL_TEXT,
    "numero": _OPTIONAL_TEXT,
    "de": _OPTIONAL_TEXT,
    "data": _OPTIONAL_TEXT,
    "texto": ("stringValue",),
    "codigo": _OPTIONAL_TEXT,
    "recebidoEm": ("timestampValue",),
    "expiraEm": ("timestampValue",),
}


def _check_schema(fields, schema, where):
    names = set(fields)
    missing = sorted(set(schema) - names)
    extra = sorted(names - set(schema))
    if missing:
        return f"{where}: faltam os campos {', '.join(missing)}"
    if extra:
        return f"{where}: campos não permitidos {', '.join(extra)}"
    for name, kinds in schema.items():
        kind = kind_of(fields[name])
        if kind not in kinds:
            return f"{where}.{name}: tipo {kind} (esperado {' ou '.join(kinds)})"
    return None


def _int(value):
    return int(value["integerValue"])


def _check_slot(fields, where):
    reason = _check_schema(fields, SLOT_SCHEMA, where)
    if reason:
        return reason
    if fields["status"]["stringValue"] not in STATUS_TEXTS:
        return f"{where}.status: valor {fields['status']['stringValue']!r} desconhecido"
    if not 0 <= _int(fields["barras"]) <= 4:
        return f"{where}.barras: fora de 0 a 4"
    if kind_of(fields["csq"]) == "integerValue" and not 0 <= _int(fields["csq"]) <= 99:
        return f"{where}.csq: fora de 0 a 99"
    if _int(fields["slot"]) < 1:
        return f"{where}.slot: deve ser positivo"
    return None


def check_chipeira_update(body_fields, mask):
    """Reason to deny an agent's PATCH of its chipeira document, or None."""
    if mask is None:
        return "atualização sem updateMask substituiria campos do painel"
    for path in mask:
        if path not in AGENT_FIELDS:
            return f"updateMask: o agente não escreve {path!r}"
    if set(body_fields) != set(mask):
        return "os campos do corpo devem ser exatamente os do updateMask"
    if "portas" in body_fields:
        portas = body_fields["portas"]
        if kind_of(portas) != "arrayValue":
            return f"portas: tipo {kind_of(portas)} (esperado arrayValue)"
        for i, item in enumerate(portas["arrayValue"]["values"]):
            if kind_of(item) != "mapValue":
                return f"portas[{i}]: tipo {kind_of(item)} (esperado mapValue)"
            reason = _check_slot(item["mapValue"]["fields"], f"portas[{i}]")
            if reason:
                return reason
    if "vistoEm" in body_fields and kind_of(body_fields["vistoEm"]) != "timestampValue":
        return f"vistoEm: tipo {kind_of(body_fields['vistoEm'])} (esperado timestampValue)"
    if "agente" in body_fields:
        agente = body_fields["agente"]
        if kind_of(agente) != "mapValue":
            return f"agente: tipo {kind_of(agente)} (esperado mapValue)"
        reason = _check_schema(
            agente["mapValue"]["fields"],
            {"versao": ("stringValue",), "fila": ("integerValue",)},
            "agente",
        )
        if reason:
            return reason
        if _int(agente["mapValue"]["fields"]["fila"]) < 0:
            return "agente.fila: negativo"
    return None


def check_sms(fields):
    """Reason to deny an SMS document the agent creates, or None."""
    reason = _check_schema(fields, SMS_SCHEMA, "sms")
    if reason:
        return reason
    if _int(fields["slot"]) < 1:
        return "sms.slot: deve ser positivo"
    return None
