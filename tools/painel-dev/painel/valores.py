"""Firestore typed values: strict reading as the service does, and plain conversion for tests."""

import base64
import binascii
import datetime
import math
import re

INT64_MIN = -(2**63)
INT64_MAX = 2**63 - 1

_TIMESTAMP = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$"
)
_INTEGER = re.compile(r"^-?[0-9]+$")
_RESERVED_NAME = re.compile(r"^__.*__$")

VALUE_KINDS = (
    "nullValue",
    "booleanValue",
    "integerValue",
    "doubleValue",
    "timestampValue",
    "stringValue",
    "bytesValue",
    "referenceValue",
    "geoPointValue",
    "arrayValue",
    "mapValue",
)


class InvalidValue(Exception):
    """A payload the service refuses with 400 INVALID_ARGUMENT."""


def _unknown_name(name, where):
    return InvalidValue(
        f'Invalid JSON payload received. Unknown name "{name}" at \'{where}\': Cannot find field.'
    )


def _bad_value(where, type_name, raw):
    return InvalidValue(f"Invalid value at '{where}' ({type_name}), {raw!r}")


def parse_timestamp(text):
    """(UTC datetime, nanoseconds) for an RFC 3339 text, or None."""
    if not isinstance(text, str):
        return None
    m = _TIMESTAMP.match(text)
    if not m:
        return None
    year, month, day, hour, minute, second = (int(m.group(i)) for i in range(1, 7))
    frac = m.group(7) or ""
    nanos = int(frac.ljust(9, "0")) if frac else 0
    zone = m.group(8)
    if zone == "Z":
        offset = datetime.timedelta(0)
    else:
        sign = 1 if zone[0] == "+" else -1
        hh, mm = int(zone[1:3]), int(zone[4:6])
        if hh > 23 or mm > 59:
            return None
        offset = sign * datetime.timedelta(hours=hh, minutes=mm)
    try:
        local = datetime.datetime(year, month, day, hour, minute, second)
    except ValueError:
        return None
    try:
        utc = local - offset
    except OverflowError:
        return None
    if utc.year < 1 or utc.year > 9999:
        return None
    return utc, nanos


def format_timestamp(utc, nanos=0):
    """Service-style output: UTC, "Z", 0, 3, 6 or 9 fractional digits (stored to the microsecond)."""
    micros = nanos // 1000
    base = utc.strftime("%Y-%m-%dT%H:%M:%S")
    if micros == 0:
        return base + "Z"
    if micros % 1000 == 0:
        return f"{base}.{micros // 1000:03d}Z"
    return f"{base}.{micros:06d}Z"


def now_timestamp():
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    return format_timestamp(now.replace(microsecond=0), now.microsecond * 1000)


def check_field_name(name, where):
    if not isinstance(name, str) or name == "":
        raise InvalidValue(f"Field name at '{where}' must not be empty.")
    if _RESERVED_NAME.match(name):
        raise InvalidValue(f"Field name \"{name}\" at '{where}' is reserved.")
    if len(name.encode("utf-8", "surrogatepass")) > 1500:
        raise InvalidValue(f"Field name at '{where}' is longer than 1500 bytes.")


def _check_text(text, where):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise InvalidValue(f"Invalid UTF-8 in string at '{where}'.") from None


def normalize_value(value, where, in_array=False, project=None):
    """Checks one Value object and returns it as the service would store and return it."""
    if not isinstance(value, dict):
        raise InvalidValue(
            f"Invalid value at '{where}' (type.googleapis.com/google.firestore.v1.Value), "
            f"{value!r}"
        )
    for key in value:
        if key not in VALUE_KINDS:
            raise _unknown_name(key, where)
    if len(value) == 0:
        raise InvalidValue(f"Invalid value at '{where}': a value must name exactly one type.")
    if len(value) > 1:
        names = ", ".join(sorted(value))
        raise InvalidValue(
            f"Invalid JSON payload received. Oneof field 'value_type' is already set at "
            f"'{where}' ({names})."
        )
    kind, raw = next(iter(value.items()))
    here = f"{where}.{kind}"
    if kind == "nullValue":
        if raw is None or raw == "NULL_VALUE":
            return {"nullValue": None}
        raise _bad_value(here, "TYPE_ENUM", raw)
    if kind == "booleanValue":
        if isinstance(raw, bool):
            return {"booleanValue": raw}
        raise _bad_value(here, "TYPE_BOOL", raw)
    if kind == "integerValue":
        if isinstance(raw, bool):
            raise _bad_value(here, "TYPE_INT64", raw)
        if isinstance(raw, int):
            number = raw
        elif isinstance(raw, str) and _INTEGER.match(raw):
            number = int(raw)
        else:
            raise _bad_value(here, "TYPE_INT64", raw)
        if not INT64_MIN <= number <= INT64_MAX:
            raise _bad_value(here, "TYPE_INT64", raw)
        return {"integerValue": str(number)}
    if kind == "doubleValue":
        if isinstance(raw, bool):
            raise _bad_value(here, "TYPE_DOUBLE", raw)
        if isinstance(raw, (int, float)):
            return {"doubleValue": float(raw)}
        if raw in ("NaN", "Infinity", "-Infinity"):
            return {"doubleValue": raw}
        if isinstance(raw, str):
            try:
                number = float(raw)
            except ValueError:
                raise _bad_value(here, "TYPE_DOUBLE", raw) from None
            if math.isfinite(number):
                return {"doubleValue": number}
        raise _bad_value(here, "TYPE_DOUBLE", raw)
    if kind == "timestampValue":
        parsed = parse_timestamp(raw)
        if parsed is None:
            raise InvalidValue(
                f"Invalid value at '{here}' (type.googleapis.com/google.protobuf.Timestamp), "
                f"Field 'timestamp_value', Illegal timestamp format; timestamps must end with "
                f"'Z' or have a valid timezone offset: {raw!r}"
            )
        return {"timestampValue": format_timestamp(*parsed)}
    if kind == "stringValue":
        if not isinstance(raw, str):
            raise _bad_value(here, "TYPE_STRING", raw)
        _check_text(raw, here)
        return {"stringValue": raw}
    if kind == "bytesValue":
        if not isinstance(raw, str):
            raise _bad_value(here, "TYPE_BYTES", raw)
        try:
            if "-" in raw or "_" in raw:
                base64.urlsafe_b64decode(raw + "=" * (-len(raw) % 4))
            else:
                base64.b64decode(raw + "=" * (-len(raw) % 4), validate=True)
        except (binascii.Error, ValueError):
            raise _bad_value(here, "TYPE_BYTES", raw) from None
        return {"bytesValue": raw}
    if kind == "referenceValue":
        if not isinstance(raw, str):
            raise _bad_value(here, "TYPE_STRING", raw)
        prefix = f"projects/{project}/databases/(default)/documents/" if project else "projects/"
        segments = raw.split("/")
        if not raw.startswith(prefix) or len(segments) < 7 or len(segments) % 2 == 0:
            raise InvalidValue(f"Invalid reference value at '{here}': {raw!r}")
        return {"referenceValue": raw}
    if kind == "geoPointValue":
        if not isinstance(raw, dict):
            raise _bad_value(here, "type.googleapis.com/google.type.LatLng", raw)
        out = {}
        for key, item in raw.items():
            if key not in ("latitude", "longitude"):
                raise _unknown_name(key, here)
            if isinstance(item, bool) or not isinstance(item, (int, float)):
                raise _bad_value(f"{here}.{key}", "TYPE_DOUBLE", item)
            out[key] = float(item)
        if not -90 <= out.get("latitude", 0.0) <= 90 or not -180 <= out.get("longitude", 0.0) <= 180:
            raise InvalidValue(f"Invalid geo point at '{here}'.")
        return {"geoPointValue": out}
    if kind == "arrayValue":
        if in_array:
            raise InvalidValue(f"Cannot have an array value directly inside an array at '{here}'.")
        if not isinstance(raw, dict):
            raise _bad_value(here, "type.googleapis.com/google.firestore.v1.ArrayValue", raw)
        for key in raw:
            if key != "values":
                raise _unknown_name(key, here)
        items = raw.get("values", [])
        if items is None:
            items = []
        if not isinstance(items, list):
            raise _bad_value(f"{here}.values", "type.googleapis.com/google.firestore.v1.Value", items)
        return {
            "arrayValue": {
                "values": [
                    normalize_value(item, f"{here}.values[{i}]", True, project)
                    for i, item in enumerate(items)
                ]
            }
        }
    # mapValue
    if not isinstance(raw, dict):
        raise _bad_value(here, "type.googleapis.com/google.firestore.v1.MapValue", raw)
    for key in raw:
        if key != "fields":
            raise _unknown_name(key, here)
    return {"mapValue": {"fields": normalize_fields(raw.get("fields", {}), f"{here}.fields", project)}}


def normalize_fields(fields, where, project=None):
    if fields is None:
        return {}
    if not isinstance(fields, dict):
        raise InvalidValue(
            f"Invalid value at '{where}' (type.googleapis.com/google.firestore.v1.MapValue), "
            f"{fields!r}"
        )
    out = {}
    for name, value in fields.items():
        check_field_name(name, where)
        out[name] = normalize_value(value, f"{where}[{name!r}].value", False, project)
    return out


def normalize_document_body(body, where="document", project=None):
    """The `fields` of a Document body; name/createTime/updateTime are accepted and ignored."""
    if not isinstance(body, dict):
        raise InvalidValue(
            f"Invalid JSON payload received. Expected an object at '{where}', got {body!r}."
        )
    for key in body:
        if key not in ("fields", "name", "createTime", "updateTime"):
            raise _unknown_name(key, where)
    return normalize_fields(body.get("fields", {}), f"{where}.fields", project)


def plain(value):
    """A stored Value as plain JSON data (integers as numbers) for tests and the page."""
    kind, raw = next(iter(value.items()))
    if kind == "integerValue":
        return int(raw)
    if kind == "arrayValue":
        return [plain(v) for v in raw.get("values", [])]
    if kind == "mapValue":
        return plain_fields(raw.get("fields", {}))
    return raw


def plain_fields(fields):
    return {name: plain(value) for name, value in fields.items()}


def kind_of(value):
    return next(iter(value)) if isinstance(value, dict) and len(value) == 1 else None
