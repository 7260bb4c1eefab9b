#!/usr/bin/env python3
"""The event log's message tables in the shipped exe, Portuguese (Brazil) and language-neutral:
every message id the service reports (the constants of eventos.hpp) is in each with the text that
frames the service's own ("%1").

    mensagens_exe.py sms-agent.exe src/plataforma/eventos.hpp

Layout of RT_MESSAGETABLE (MESSAGE_RESOURCE_DATA): a block count, blocks of (low id, high id,
offset of entries), entries of (length, flags, text); flags 1 is UTF-16.
"""

import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recursos_exe import Pe  # noqa: E402

RT_MESSAGETABLE = 11
# LANGIDs (MAKELANGID): LANG_NEUTRAL with SUBLANG_NEUTRAL; Portuguese (Brazil).
LANG_NEUTRAL = 0x0000
PT_BR = 0x0416


def messages(blob):
    out = {}
    (count,) = struct.unpack_from("<I", blob, 0)
    for b in range(count):
        low, high, offset = struct.unpack_from("<III", blob, 4 + 12 * b)
        pos = offset
        for ident in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", blob, pos)
            raw = blob[pos + 4:pos + length]
            text = raw.decode("utf-16-le" if flags & 1 else "cp1252")
            out[ident] = text.rstrip("\0")
            pos += length
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mensagens_exe.py sms-agent.exe eventos.hpp")
    with open(sys.argv[1], "rb") as f:
        pe = Pe(f.read())
    with open(sys.argv[2], encoding="utf-8") as f:
        header = f.read()
    wanted = {name: int(value, 16) for name, value in
              re.findall(r"(kMessage\w+) = (0x[0-9A-Fa-f]+);", header)}
    failures = []
    if len(wanted) != 3:
        failures.append(f"message ids in {sys.argv[2]}: {wanted}")
    tables = {lang: blob for (rtype, _, lang), blob in pe.resources_by_language().items()
              if rtype == RT_MESSAGETABLE}
    # Portuguese (Brazil), and the neutral one Event Viewer finds on every other Windows.
    if sorted(tables) != [LANG_NEUTRAL, PT_BR]:
        failures.append(f"message tables in languages {[hex(x) for x in sorted(tables)]}, "
                        f"expected {hex(LANG_NEUTRAL)} and {hex(PT_BR)}")
    for lang, blob in sorted(tables.items()):
        table = messages(blob)
        for name, ident in wanted.items():
            # The message compiler ends each text with its line end.
            if (table.get(ident) or "").rstrip("\r\n") != "%1":
                failures.append(f"{name} ({ident:#010x}, language {lang:#06x}): "
                                f"{table.get(ident)!r}, expected '%1'")
    for text in failures:
        print(text)
    print(f"{sys.argv[1]}: {'ok' if not failures else f'{len(failures)} problem(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
