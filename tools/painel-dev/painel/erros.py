"""Error bodies in the shapes the Google services answer with."""

STATUS_NAMES = {
    400: "INVALID_ARGUMENT",
    401: "UNAUTHENTICATED",
    403: "PERMISSION_DENIED",
    404: "NOT_FOUND",
    409: "ALREADY_EXISTS",
    429: "RESOURCE_EXHAUSTED",
    499: "CANCELLED",
    500: "INTERNAL",
    501: "UNIMPLEMENTED",
    502: "UNAVAILABLE",
    503: "UNAVAILABLE",
    504: "DEADLINE_EXCEEDED",
}

DEFAULT_MESSAGES = {
    400: "Request contains an invalid argument.",
    401: (
        "Request had invalid authentication credentials. Expected OAuth 2 access token, login "
        "cookie or other valid authentication credential. See "
        "https://developers.google.com/identity/sign-in/web/devconsole-project."
    ),
    403: "Missing or insufficient permissions.",
    404: "Requested entity was not found.",
    409: "Requested entity already exists.",
    429: "Quota exceeded.",
    500: "Internal error encountered.",
    501: "Operation is not implemented, or supported, or enabled.",
    502: "Bad Gateway.",
    503: "The service is currently unavailable.",
    504: "Deadline expired before operation could complete.",
}


class Reply:
    """One HTTP answer: status, JSON-able body (or bytes/str), content type, log note."""

    def __init__(self, status, body, content_type="application/json; charset=UTF-8", note=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.note = note


def google_error(code, message=None, status=None, note=None):
    body = {
        "error": {
            "code": code,
            "message": message if message is not None else DEFAULT_MESSAGES.get(code, "Error."),
            "status": status or STATUS_NAMES.get(code, "UNKNOWN"),
        }
    }
    return Reply(code, body, note=note if note is not None else body["error"]["message"])


def auth_error(code, message, status=None):
    """Identity Toolkit / Secure Token shape: the message is the error code word."""
    body = {
        "error": {
            "code": code,
            "message": message,
            "errors": [{"message": message, "domain": "global", "reason": "invalid"}],
            "status": status or STATUS_NAMES.get(code, "UNKNOWN"),
        }
    }
    return Reply(code, body, note=message)


def panel_error(code, word):
    """The pairing endpoint's own shape."""
    return Reply(code, {"error": word}, note=word)
