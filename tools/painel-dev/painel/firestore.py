"""The Firestore REST subset the agent uses, answering as the service does."""

import base64
import copy
import json
import re
import urllib.parse

from . import regras
from .autenticacao import bearer_uid
from .erros import Reply, google_error
from .estado import auto_id
from .valores import (
    InvalidValue,
    normalize_document_body,
    now_timestamp,
    parse_timestamp,
    format_timestamp,
)

MAX_COMMIT_WRITES = 500
DEFAULT_PAGE_SIZE = 300
SYSTEM_PARAMS = ("key", "alt", "$alt", "prettyPrint")

_SIMPLE_SEGMENT = re.compile(r"^[A-Za-z_][A-Za-z_0-9]*$")
_RESERVED_ID = re.compile(r"^__.*__$")


class Invalid(Exception):
    def __init__(self, reply):
        super().__init__(reply.note)
        self.reply = reply


def _bad(message):
    return Invalid(google_error(400, message))


# ---------------------------------------------------------------- query parameters


class Query:
    """Query pairs checked against what one method binds, like the service's binder."""

    def __init__(self, pairs, repeated=(), single=()):
        self.values = {}
        for key, value in pairs:
            if key in SYSTEM_PARAMS:
                continue
            if key in repeated:
                self.values.setdefault(key, []).append(value)
            elif key in single:
                if key in self.values:
                    raise _bad(
                        f'Invalid JSON payload received. Unknown name "{key}": Cannot bind a '
                        f"list to a non-repeated field."
                    )
                self.values[key] = value
            else:
                raise _bad(
                    f'Invalid JSON payload received. Unknown name "{key}": Cannot bind query '
                    f"parameter. Field '{key}' could not be found in request message."
                )

    def get(self, key, default=None):
        return self.values.get(key, default)

    def boolean(self, key):
        raw = self.values.get(key)
        if raw is None:
            return None
        if raw == "true":
            return True
        if raw == "false":
            return False
        raise _bad(f"Invalid value at '{_snake(key)}' (TYPE_BOOL), \"{raw}\"")

    def integer(self, key):
        raw = self.values.get(key)
        if raw is None:
            return None
        if not re.match(r"^-?[0-9]+$", raw) or not -(2**31) <= int(raw) < 2**31:
            raise _bad(f"Invalid value at '{_snake(key)}' (TYPE_INT32), \"{raw}\"")
        return int(raw)

    def timestamp(self, key):
        raw = self.values.get(key)
        if raw is None:
            return None
        parsed = parse_timestamp(raw)
        if parsed is None:
            raise _bad(f"Invalid value at '{_snake(key)}' (type.googleapis.com/google.protobuf.Timestamp), \"{raw}\"")
        return format_timestamp(*parsed)


def _snake(name):
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), name)


def parse_field_path(text):
    """Segments of a field path: dotted simple names or `quoted` names."""
    if text == "":
        raise _bad("Invalid field path: empty.")
    segments = []
    i = 0
    while True:
        if i < len(text) and text[i] == "`":
            j = i + 1
            seg = []
            while j < len(text) and text[j] != "`":
                if text[j] == "\\" and j + 1 < len(text):
                    j += 1
                seg.append(text[j])
                j += 1
            if j >= len(text):
                raise _bad(f"Invalid field path: {text!r}")
            segments.append("".join(seg))
            i = j + 1
        else:
            j = text.find(".", i)
            seg = text[i:] if j < 0 else text[i:j]
            if not _SIMPLE_SEGMENT.match(seg):
                raise _bad(f"Invalid field path: {text!r}")
            segments.append(seg)
            i = len(text) if j < 0 else j
        if i == len(text):
            return tuple(segments)
        if text[i] != ".":
            raise _bad(f"Invalid field path: {text!r}")
        i += 1


def _get_path(fields, path):
    current = fields
    for k, seg in enumerate(path):
        if not isinstance(current, dict) or seg not in current:
            return None
        value = current[seg]
        if k == len(path) - 1:
            return value
        if "mapValue" not in value:
            return None
        current = value["mapValue"].get("fields", {})
    return None


def _set_path(fields, path, value):
    current = fields
    for seg in path[:-1]:
        node = current.get(seg)
        if node is None or "mapValue" not in node:
            node = {"mapValue": {"fields": {}}}
            current[seg] = node
        current = node["mapValue"].setdefault("fields", {})
    current[path[-1]] = copy.deepcopy(value)


def _delete_path(fields, path):
    current = fields
    for seg in path[:-1]:
        node = current.get(seg)
        if node is None or "mapValue" not in node:
            return
        current = node["mapValue"].get("fields", {})
    current.pop(path[-1], None)


def _project(fields, masks):
    if masks is None:
        return fields
    out = {}
    for path in masks:
        value = _get_path(fields, path)
        if value is not None:
            _set_path(out, path, value)
    return out


# ---------------------------------------------------------------- addresses


def _check_id(segment, raw_path):
    if segment in ("", ".", "..") or "/" in segment or _RESERVED_ID.match(segment):
        raise _bad(f"Invalid resource name in {raw_path!r}: segment {segment!r}.")
    if len(segment.encode("utf-8", "surrogatepass")) > 1500:
        raise _bad(f"Invalid resource name in {raw_path!r}: segment longer than 1500 bytes.")


class Target:
    """What a request path names: a document, a collection, or the commit verb."""

    def __init__(self, kind, segments=()):
        self.kind = kind  # "document", "collection", "commit", "batchWrite"
        self.segments = tuple(segments)

    @property
    def rel(self):
        return "/".join(self.segments)


def parse_target(state, raw_path):
    parts = raw_path[len("/v1/") :].split("/")
    if len(parts) < 5 or parts[0] != "projects" or parts[2] != "databases":
        return None, google_error(404, "Requested entity was not found.")
    project = urllib.parse.unquote(parts[1])
    database = urllib.parse.unquote(parts[3])
    if project != state.config.project or database != "(default)":
        return None, google_error(
            404,
            f"The database {database} does not exist for project {project}. Please visit "
            f"the console to add a Cloud Firestore database to your project.",
        )
    head = parts[4]
    if head == "documents:commit" and len(parts) == 5:
        return Target("commit"), None
    if head == "documents:batchWrite" and len(parts) == 5:
        return Target("batchWrite"), None
    if head == "documents:batchGet" and len(parts) == 5:
        return Target("batchGet"), None
    if head != "documents":
        return None, google_error(501, f"painel-dev não implementa {head!r}.")
    rest_raw = parts[5:]
    if not rest_raw:
        return None, google_error(404, "Requested entity was not found.")
    if ":" in rest_raw[-1]:
        return None, google_error(501, f"painel-dev não implementa {rest_raw[-1]!r}.")
    segments = []
    try:
        for raw in rest_raw:
            seg = urllib.parse.unquote(raw, errors="strict")
            _check_id(seg, raw_path)
            segments.append(seg)
    except UnicodeDecodeError:
        return None, google_error(400, f"Invalid UTF-8 in resource name {raw_path!r}.")
    except Invalid as bad:
        return None, bad.reply
    kind = "document" if len(segments) % 2 == 0 else "collection"
    return Target(kind, segments), None


# ---------------------------------------------------------------- rules


def _deny(state, uid, op, segments):
    """Reason the panel's rules refuse `op` on the path, or None. Under the lock."""
    if len(segments) < 2 or segments[0] != "chipeiras":
        return "fora de chipeiras/{id}"
    cid = segments[1]
    link = state.links.get(cid)
    if link is None or link["uid"] != uid:
        return f"o token ({uid}) não é da chipeira {cid}"
    if link["negada"]:
        return f"acesso da chipeira {cid} negado no painel"
    if len(segments) == 2:
        if op in ("get", "update", "delete"):
            return None
        return "o agente não cria o documento da chipeira"
    if segments[2] != "sms" or len(segments) > 4:
        return "o agente só usa a coleção sms"
    if len(segments) == 3:
        return None if op == "list" else f"{op} não permitido na coleção"
    if op == "create":
        if f"chipeiras/{cid}" not in state.documents:
            return "a chipeira não existe mais no painel"
        return None
    if op in ("get", "delete"):
        return None
    return "SMS não podem ser alterados"


def _forbidden(reason):
    return google_error(403, note=reason)


# ---------------------------------------------------------------- documents


def _doc_json(state, rel, doc, masks=None):
    out = {"name": f"{state.root_name()}/{rel}"}
    fields = _project(doc["fields"], masks)
    if fields:
        out["fields"] = copy.deepcopy(fields)
    out["createTime"] = doc["createTime"]
    out["updateTime"] = doc["updateTime"]
    return out


def _body(req):
    if req.content_type != "application/json":
        raise _bad(
            "Invalid JSON payload received. The request body must be JSON "
            f"(Content-Type {req.content_type or 'ausente'})."
        )
    try:
        return json.loads(req.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as exc:
        raise _bad(f"Invalid JSON payload received. {exc}") from None


def _fields(state, body):
    try:
        return normalize_document_body(body, project=state.config.project)
    except InvalidValue as exc:
        raise Invalid(google_error(400, str(exc))) from None


def _masks(query, key="mask.fieldPaths"):
    raw = query.get(key)
    if raw is None:
        return None
    return [parse_field_path(p) for p in raw]


def _precondition(state, rel, doc, exists, update_time):
    """Reply when the document's current state fails the precondition, else None."""
    name = f"{state.root_name()}/{rel}"
    if exists is True and doc is None:
        return google_error(404, f"No document to update: {name}")
    if exists is False and doc is not None:
        return google_error(409, f"Document already exists: {name}")
    if update_time is not None and (doc is None or doc["updateTime"] != update_time):
        return google_error(
            400,
            "the stored version does not match the required base version",
            status="FAILED_PRECONDITION",
        )
    return None


def get_document(state, req, target, uid):
    query = Query(req.pairs, repeated=("mask.fieldPaths",), single=("transaction", "readTime"))
    masks = _masks(query)
    with state.lock:
        reason = _deny(state, uid, "get", target.segments)
        if reason:
            return _forbidden(reason)
        doc = state.documents.get(target.rel)
        if doc is None:
            return google_error(404, f'Document "{state.root_name()}/{target.rel}" not found.')
        return Reply(200, _doc_json(state, target.rel, doc, masks))


def patch_document(state, req, target, uid):
    query = Query(
        req.pairs,
        repeated=("updateMask.fieldPaths", "mask.fieldPaths"),
        single=("currentDocument.exists", "currentDocument.updateTime"),
    )
    update_mask = _masks(query, "updateMask.fieldPaths")
    masks = _masks(query)
    exists = query.boolean("currentDocument.exists")
    update_time = query.timestamp("currentDocument.updateTime")
    body = _body(req)
    fields = _fields(state, body)
    with state.lock:
        doc = state.documents.get(target.rel)
        failed = _precondition(state, target.rel, doc, exists, update_time)
        if failed:
            return failed
        reason = _deny(state, uid, "update" if doc else "create", target.segments)
        if reason is None and state.config.rules and len(target.segments) == 2:
            mask_names = None
            if update_mask is not None:
                mask_names = [".".join(p) for p in update_mask]
            reason = regras.check_chipeira_update(fields, mask_names)
        if reason:
            return _forbidden(reason)
        stamp = now_timestamp()
        if doc is None:
            doc = {"fields": {}, "createTime": stamp, "updateTime": stamp}
        new_fields = copy.deepcopy(doc["fields"])
        if update_mask is None:
            new_fields = copy.deepcopy(fields)
        else:
            for path in update_mask:
                value = _get_path(fields, path)
                if value is None:
                    _delete_path(new_fields, path)
                else:
                    _set_path(new_fields, path, value)
        doc = {
            "fields": new_fields,
            "createTime": doc["createTime"],
            "updateTime": stamp,
            "sent": copy.deepcopy(body.get("fields", {})),
        }
        state.documents[target.rel] = doc
        return Reply(200, _doc_json(state, target.rel, doc, masks))


def delete_document(state, req, target, uid):
    query = Query(req.pairs, single=("currentDocument.exists", "currentDocument.updateTime"))
    exists = query.boolean("currentDocument.exists")
    update_time = query.timestamp("currentDocument.updateTime")
    with state.lock:
        reason = _deny(state, uid, "delete", target.segments)
        if reason:
            return _forbidden(reason)
        doc = state.documents.get(target.rel)
        failed = _precondition(state, target.rel, doc, exists, update_time)
        if failed:
            return failed
        state.documents.pop(target.rel, None)
        return Reply(200, {})


def create_document(state, req, target, uid):
    query = Query(req.pairs, repeated=("mask.fieldPaths",), single=("documentId",))
    masks = _masks(query)
    doc_id = query.get("documentId")
    if doc_id is None or doc_id == "":
        doc_id = auto_id()
    _check_id(doc_id, req.path)
    body = _body(req)
    if isinstance(body, dict) and body.get("name"):
        raise _bad("Document name must not be set when creating a document.")
    fields = _fields(state, body)
    segments = target.segments + (doc_id,)
    rel = "/".join(segments)
    with state.lock:
        reason = _deny(state, uid, "create", segments)
        if reason is None and state.config.rules and len(segments) == 4:
            reason = regras.check_sms(fields)
        if reason:
            return _forbidden(reason)
        if rel in state.documents:
            return google_error(409, f"Document already exists: {state.root_name()}/{rel}")
        stamp = now_timestamp()
        doc = {
            "fields": copy.deepcopy(fields),
            "createTime": stamp,
            "updateTime": stamp,
            "sent": copy.deepcopy(body.get("fields", {})),
        }
        state.documents[rel] = doc
        return Reply(200, _doc_json(state, rel, doc, masks))


def _page_token(name):
    return base64.urlsafe_b64encode(name.encode("utf-8")).decode("ascii").rstrip("=")


def _page_start(token, collection_rel):
    try:
        padded = token + "=" * (-len(token) % 4)
        rel = base64.b64decode(padded, altchars=b"-_", validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        rel = ""
    if not rel.startswith(collection_rel + "/"):
        raise _bad(f"Invalid page token {token!r}.")
    return rel


def children(state, collection_rel):
    """Sorted (rel, doc) of the documents directly in a collection. Under the lock."""
    prefix = collection_rel + "/"
    depth = collection_rel.count("/") + 2
    rels = [r for r in state.documents if r.startswith(prefix) and r.count("/") + 1 == depth]
    rels.sort()
    return [(r, state.documents[r]) for r in rels]


def list_documents(state, req, target, uid):
    query = Query(
        req.pairs,
        repeated=("mask.fieldPaths",),
        single=("pageSize", "pageToken", "transaction", "readTime"),
    )
    masks = _masks(query)
    size = query.integer("pageSize")
    if size is not None and size < 0:
        raise _bad("page_size must not be negative.")
    size = size or DEFAULT_PAGE_SIZE
    token = query.get("pageToken")
    after = _page_start(token, target.rel) if token else None
    with state.lock:
        reason = _deny(state, uid, "list", target.segments)
        if reason:
            return _forbidden(reason)
        docs = children(state, target.rel)
        if after is not None:
            docs = [(r, d) for r, d in docs if r > after]
        page = docs[:size]
        out = {}
        if page:
            out["documents"] = [_doc_json(state, r, d, masks) for r, d in page]
        if len(docs) > size:
            out["nextPageToken"] = _page_token(page[-1][0])
        return Reply(200, out, note=f"{len(page)} documentos")


def _write_precondition(write, where):
    """A write's currentDocument, checked as Firestore does: (exists, updateTime) or None each."""
    pre = write.get("currentDocument", {})
    if not isinstance(pre, dict) or any(k not in ("exists", "updateTime") for k in pre):
        raise _bad(f"Invalid value at '{where}.current_document'.")
    exists = pre.get("exists")
    if exists is not None and not isinstance(exists, bool):
        raise _bad(f"Invalid value at '{where}.current_document.exists' (TYPE_BOOL).")
    update_time = pre.get("updateTime")
    if update_time is not None:
        parsed = parse_timestamp(update_time)
        if parsed is None:
            raise _bad(f"Invalid value at '{where}.current_document.update_time'.")
        update_time = format_timestamp(*parsed)
    return exists, update_time


WRITE_KEYS = ("delete", "update", "updateMask", "currentDocument", "updateTransforms", "transform")


def _writes_of(req, known):
    """The request's "writes" list, with the checks commit and batchWrite share."""
    Query(req.pairs)
    body = _body(req)
    if not isinstance(body, dict):
        raise _bad("Invalid JSON payload received. Expected an object.")
    for key in body:
        if key not in known:
            raise _bad(f'Invalid JSON payload received. Unknown name "{key}": Cannot find field.')
    writes = body.get("writes", [])
    if not isinstance(writes, list):
        raise _bad("Invalid value at 'writes' (type.googleapis.com/google.firestore.v1.Write).")
    if len(writes) > MAX_COMMIT_WRITES:
        raise _bad(f"maximum {MAX_COMMIT_WRITES} writes allowed per request")
    return writes


def commit(state, req, uid):
    if req.method != "POST":
        return google_error(404, "Requested entity was not found.")
    writes = _writes_of(req, ("writes", "transaction"))
    root = state.root_name() + "/"
    plan = []
    for i, write in enumerate(writes):
        where = f"writes[{i}]"
        if not isinstance(write, dict):
            raise _bad(f"Invalid value at '{where}' (type.googleapis.com/google.firestore.v1.Write).")
        for key in write:
            if key not in WRITE_KEYS:
                raise _bad(f'Invalid JSON payload received. Unknown name "{key}" at \'{where}\': Cannot find field.')
        ops = [k for k in ("delete", "update", "transform") if k in write]
        if len(ops) != 1:
            raise _bad(f"{where}: a write must have exactly one of delete, update, transform.")
        if ops[0] != "delete":
            return google_error(501, "painel-dev só aceita escritas delete no commit.")
        name = write["delete"]
        if not isinstance(name, str) or not name.startswith(root):
            raise _bad(f'Invalid resource name in {where}.delete: "{name}"')
        segments = name[len(root) :].split("/")
        if len(segments) < 2 or len(segments) % 2:
            raise _bad(f'{where}.delete: "{name}" is not a document name.')
        for seg in segments:
            _check_id(seg, name)
        exists, update_time = _write_precondition(write, where)
        plan.append((tuple(segments), exists, update_time))
    with state.lock:
        for segments, _, _ in plan:
            reason = _deny(state, uid, "delete", segments)
            if reason:
                return _forbidden(reason)
        for segments, exists, update_time in plan:
            rel = "/".join(segments)
            failed = _precondition(state, rel, state.documents.get(rel), exists, update_time)
            if failed:
                return failed
        for segments, _, _ in plan:
            state.documents.pop("/".join(segments), None)
        return Reply(
            200,
            {"writeResults": [{} for _ in plan], "commitTime": now_timestamp()},
            note=f"{len(plan)} apagados",
        )


# google.rpc.Code numbers, as batchWrite's per-write statuses carry them.
RPC_CODES = {
    "OK": 0,
    "INVALID_ARGUMENT": 3,
    "NOT_FOUND": 5,
    "ALREADY_EXISTS": 6,
    "PERMISSION_DENIED": 7,
    "RESOURCE_EXHAUSTED": 8,
    "FAILED_PRECONDITION": 9,
    "ABORTED": 10,
    "INTERNAL": 13,
    "UNAVAILABLE": 14,
}
BATCH_WRITE_KEYS = ("update", "delete", "updateMask", "currentDocument")


def _rpc_status(reply):
    """A per-write google.rpc.Status from the error reply a single request would get."""
    err = reply.body["error"]
    return {"code": RPC_CODES.get(err["status"], 2), "message": err["message"]}


def _parse_batch_write(state, i, write, root):
    where = f"writes[{i}]"
    if not isinstance(write, dict):
        raise _bad(f"Invalid value at '{where}' (type.googleapis.com/google.firestore.v1.Write).")
    for key in write:
        if key not in BATCH_WRITE_KEYS:
            raise _bad(f'Invalid JSON payload received. Unknown name "{key}" at \'{where}\': Cannot find field.')
    ops = [k for k in ("delete", "update") if k in write]
    if len(ops) != 1:
        raise _bad(f"{where}: a write must have exactly one of delete, update.")
    fields = None
    if ops[0] == "delete":
        name = write["delete"]
    else:
        doc = write["update"]
        if not isinstance(doc, dict):
            raise _bad(f"Invalid value at '{where}.update' (type.googleapis.com/google.firestore.v1.Document).")
        name = doc.get("name")
        fields = _fields(state, {"fields": doc.get("fields", {})})
    if not isinstance(name, str) or not name.startswith(root):
        raise _bad(f'Invalid resource name in {where}: "{name}"')
    segments = name[len(root) :].split("/")
    if len(segments) < 2 or len(segments) % 2:
        raise _bad(f'{where}: "{name}" is not a document name.')
    for seg in segments:
        _check_id(seg, name)
    mask = None
    if "updateMask" in write:
        raw = write["updateMask"]
        paths = raw.get("fieldPaths", []) if isinstance(raw, dict) else None
        if not isinstance(paths, list):
            raise _bad(f"Invalid value at '{where}.update_mask'.")
        mask = [parse_field_path(p) for p in paths]
    exists, update_time = _write_precondition(write, where)
    return {
        "op": ops[0],
        "segments": tuple(segments),
        "fields": fields,
        "mask": mask,
        "exists": exists,
        "update_time": update_time,
        "sent": copy.deepcopy(write.get("update", {}).get("fields", {})) if fields is not None else None,
    }


def _apply_batch_write(state, uid, w):
    """One write of a batch, under the lock: its google.rpc.Status ({} when written)."""
    rel = "/".join(w["segments"])
    name = f"{state.root_name()}/{rel}"
    fault = take_write_fault(state, w["segments"][-1])
    if fault:
        return {"code": fault["codigo"], "message": fault["mensagem"]}, f"falha {fault['id']}"
    doc = state.documents.get(rel)
    if w["op"] == "delete":
        op = "delete"
    else:
        op = "update" if doc else "create"
    # The rules see a create that meets a stored document as an update, before any
    # precondition: rules that allow creating but not updating SMS answer PERMISSION_DENIED.
    reason = None
    if not (op == "update" and w["exists"] is False and state.config.repeated_create == "existe"):
        reason = _deny(state, uid, op, w["segments"])
    if reason is None and state.config.rules and w["fields"] is not None:
        if len(w["segments"]) == 4 and op == "create":
            reason = regras.check_sms(w["fields"])
        elif len(w["segments"]) == 2:
            names = None if w["mask"] is None else [".".join(p) for p in w["mask"]]
            reason = regras.check_chipeira_update(w["fields"], names)
    if reason:
        return _rpc_status(_forbidden(reason)), reason
    failed = _precondition(state, rel, doc, w["exists"], w["update_time"])
    if failed:
        return _rpc_status(failed), failed.note
    if w["op"] == "delete":
        state.documents.pop(rel, None)
        return {}, None
    stamp = now_timestamp()
    if doc is None or w["mask"] is None:
        new_fields = copy.deepcopy(w["fields"])
    else:
        new_fields = copy.deepcopy(doc["fields"])
        for path in w["mask"]:
            value = _get_path(w["fields"], path)
            if value is None:
                _delete_path(new_fields, path)
            else:
                _set_path(new_fields, path, value)
    state.documents[rel] = {
        "fields": new_fields,
        "createTime": doc["createTime"] if doc else stamp,
        "updateTime": stamp,
        "sent": w["sent"],
    }
    return {}, None


def batch_write(state, req, uid):
    """documents:batchWrite: not atomic, one status per write, rules and preconditions per write."""
    if req.method != "POST":
        return google_error(404, "Requested entity was not found.")
    writes = _writes_of(req, ("writes", "labels"))
    root = state.root_name() + "/"
    # The whole request is checked first: one malformed write refuses all of them (400).
    plan = [_parse_batch_write(state, i, w, root) for i, w in enumerate(writes)]
    seen = set()
    for w in plan:
        if w["segments"] in seen:
            raise _bad("Cannot write to the same document more than once per request.")
        seen.add(w["segments"])
    statuses, results, notes = [], [], []
    with state.lock:
        for w in plan:
            status, note = _apply_batch_write(state, uid, w)
            statuses.append(status)
            results.append({} if status else {"updateTime": now_timestamp()})
            if note:
                notes.append(f"{w['segments'][-1]}: {note}")
    ok = sum(1 for st in statuses if not st)
    note = f"{ok}/{len(plan)} gravados" + (f"; {'; '.join(notes[:5])}" if notes else "")
    return Reply(200, {"writeResults": results, "status": statuses}, note=note)


def batch_get(state, req, uid):
    """documents:batchGet: a stream (a JSON list) of {"found": doc} / {"missing": name}."""
    if req.method != "POST":
        return google_error(404, "Requested entity was not found.")
    Query(req.pairs)
    body = _body(req)
    if not isinstance(body, dict):
        raise _bad("Invalid JSON payload received. Expected an object.")
    for key in body:
        if key not in ("documents", "mask", "transaction", "readTime"):
            raise _bad(f'Invalid JSON payload received. Unknown name "{key}": Cannot find field.')
    names = body.get("documents", [])
    if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
        raise _bad("Invalid value at 'documents' (TYPE_STRING).")
    masks = None
    if "mask" in body:
        paths = body["mask"].get("fieldPaths", []) if isinstance(body["mask"], dict) else None
        if not isinstance(paths, list):
            raise _bad("Invalid value at 'mask'.")
        masks = [parse_field_path(p) for p in paths]
    root = state.root_name() + "/"
    plan = []
    for name in names:
        if not name.startswith(root):
            raise _bad(f'Invalid resource name: "{name}"')
        segments = tuple(name[len(root) :].split("/"))
        if len(segments) < 2 or len(segments) % 2:
            raise _bad(f'"{name}" is not a document name.')
        for seg in segments:
            _check_id(seg, name)
        plan.append((name, segments))
    with state.lock:
        for _, segments in plan:
            reason = _deny(state, uid, "get", segments)
            if reason:
                return _forbidden(reason)
        stamp = now_timestamp()
        out = []
        for name, segments in plan:
            rel = "/".join(segments)
            doc = state.documents.get(rel)
            if doc is None:
                out.append({"missing": name, "readTime": stamp})
            else:
                out.append({"found": _doc_json(state, rel, doc, masks), "readTime": stamp})
        return Reply(200, out, note=f"{len(plan)} lidos")


def take_write_fault(state, doc_id):
    """The first per-write fault whose document-id prefix matches, consuming one use."""
    for fault in state.write_faults:
        if not doc_id.startswith(fault["documento"]):
            continue
        fault["usadas"] += 1
        if fault["vezes"] != -1:
            fault["vezes"] -= 1
            if fault["vezes"] == 0:
                state.write_faults.remove(fault)
        return dict(fault)
    return None


def handle(state, req):
    """Entry for every request under /v1/."""
    uid, error = bearer_uid(state, req.headers.get("Authorization"))
    if error:
        return error
    target, error = parse_target(state, req.path)
    if error:
        return error
    req.uid = uid
    try:
        if target.kind == "commit":
            return commit(state, req, uid)
        if target.kind == "batchWrite":
            return batch_write(state, req, uid)
        if target.kind == "batchGet":
            return batch_get(state, req, uid)
        if target.kind == "document":
            handlers = {"GET": get_document, "PATCH": patch_document, "DELETE": delete_document}
        else:
            handlers = {"GET": list_documents, "POST": create_document}
        handler = handlers.get(req.method)
        if handler is None:
            return google_error(404, f"{req.method} não se aplica a {req.path}")
        return handler(state, req, target, uid)
    except Invalid as bad:
        return bad.reply
