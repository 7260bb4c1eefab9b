#!/usr/bin/env python3
"""Writes fuzz/corpus/canal/: AT channel transcripts encoded the way fuzz/canal.cpp reads its
input through FuzzedDataProvider (bytes from the front, integers from the back, one byte per
small range, two bytes for a chunk length). Run again after changing that target's reading."""
import os

CMDS = ["AT", "ATE0", "AT+CPIN?", "AT+CSQ", "AT+CREG?", "AT+COPS?", "AT+CIMI", "AT+CNUM",
        "AT+CMGF=0", 'AT+CPMS="SM","SM","SM"', "AT+CMGL=4", "AT+CMGR=3", "AT+CMGD=3",
        "AT+CMGF?"]


class Seed:
    def __init__(self):
        self.front = b""
        self.back = []  # in the order the target consumes them

    def byte(self, v):
        self.back.append(v)

    def quiet(self):  # a read on a quiet port
        self.byte(0)

    def chunk(self, data):  # a read that returns these bytes
        if isinstance(data, str):
            data = data.encode()
        assert 1 <= len(data) <= 512
        n = len(data) - 1
        self.byte(200)
        self.byte(n >> 8)
        self.byte(n & 0xFF)
        self.front += data

    def send(self, cmd, limit=2, write_ok=True):
        self.byte(0)
        self.byte(CMDS.index(cmd))
        self.byte(limit - 1)
        self.quiet()  # the drain before the command
        self.byte(0 if write_ok else 0xEE)

    def drain(self):
        self.byte(2)

    def notifications(self):
        self.byte(3)

    def data(self):
        return self.front + bytes(reversed(self.back))


def seeds():
    s = Seed()
    s.send("AT+CSQ")
    s.chunk("AT+CSQ\r\r\n+CS")
    s.chunk("Q: 20,99\r\n\r\nOK\r\n")
    yield "csq_echo", s

    s = Seed()
    s.send("AT+CMGR=3")
    s.chunk('+CMTI: "SM",4\r\n+CMGR: 0,,24\r\n+CMTI: "ME", 5\r\n'
            '0791551199999900F0040D91551189674523F1000842501021436529060053006500750020\r\n'
            '\r\nOK\r\n')
    s.notifications()
    yield "cmgr_pdu_cmti", s

    s = Seed()
    s.send("AT+CMGL=4", limit=3)
    s.chunk("\r\n+CMGL: 1,1,,24\r\nOK\r\n+CMGL: 2,1,,9\r\nERROR\r\n^RSSI:12\r\nRDY\r\n")
    s.chunk("+CREG: 1\r\nCOMMAND NOT SUPPORT\r\n")
    s.notifications()
    yield "cmgl_pdu_lines_like_results", s

    s = Seed()
    s.send("AT+CPIN?")
    s.chunk("\r\n+CME ERROR: 10\r\n")
    yield "cme_error", s

    s = Seed()
    s.send("AT", limit=1)
    for _ in range(10):  # 100 ms each: the 1 s limit passes
        s.quiet()
    s.drain()
    s.chunk('\r\nOK\r\n+CMTI: "SM",7\r\n')
    s.quiet()
    s.notifications()
    yield "timeout_late_answer", s

    s = Seed()
    s.send("AT+CNUM")
    s.byte(16)  # read error
    yield "read_error", s

    s = Seed()
    s.send("AT")
    s.byte(17)  # noise burst: 200 reads of 512 bytes without a line feed
    s.byte(200)
    s.chunk("\r\nOK\r\n")
    yield "noise_burst", s

    s = Seed()
    s.send("AT+COPS?")
    s.chunk(b'+COPS: 0,0,"\xff\xfeCl\xc3"\r\n\r\nOK\r\n')
    yield "invalid_utf8", s

    s = Seed()
    s.send("AT+CMGD=3", write_ok=False)
    s.send("AT+CMGL=4")
    s.chunk('+CMGL: 1,1,,9\r\n07915511999999F0AA\r\n\r\nOK\r\n')
    yield "write_error_then_list", s


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "canal")
    os.makedirs(out, exist_ok=True)
    for name, seed in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed.data())
