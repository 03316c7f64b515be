"""Fixture helpers for the reader's tests: running the recording writer
(devu_probe) and spelling the records it prints."""
import json
import os
import pickle
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402

NULL = "null-str"   # an unset top-level string: the shared empty text
NONE = "none"       # an unset list entry: no bytes at all
USAGE = b"probe usage: devu_probe\n"
VERSION_LINE = b"\n\tdevu_probe version  QUORVANE_1_4  \t\n\n"


def S(text):
    """A filled string as the probe prints it: length and hex bytes."""
    b = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    return "%d:%s" % (len(b), b.hex())


def R(rid, attempt, address):
    return {"rid": rid, "attempt_number": attempt,
            "address": address if address in (NULL, NONE) else S(address)}


def H(name, value):
    def f(x):
        return x if x in (NULL, NONE) else S(x)
    return {"x": 0, "name": f(name), "value": f(value)}


def E(text):
    return {"x": 0, "text": text if text in (NULL, NONE) else S(text)}


def probe_raw(args, env=None, tz="UTC", argv0=None, cwd=None):
    """devu_probe with these arguments: (status, stdout, stderr). argv0
    replaces the program's path as the program sees it."""
    return logfix.run("devu_probe", args, tz, env=env, argv0=argv0, cwd=cwd)


def parse(out):
    return [json.loads(line) for line in out.decode("ascii").splitlines()]


def probe(logs, *options, env=None):
    """The probe over fixture logs, each a list of frames (or bytes):
    (status, the records between start_report and end_report, stderr)."""
    status, out, err = logfix.run("devu_probe", options, env=env,
                                  logs=[log if isinstance(log, list) else [log] for log in logs])
    calls = parse(out)
    assert calls[0]["kind"] == "start_report" and calls[-1]["kind"] == "end_report", calls
    return status, calls[1:-1], err


def kinds(records):
    return [r["kind"] for r in records]


def subset(record, expected):
    """The fields of record that expected names."""
    return {k: record.get(k) for k in expected}


def reframe(frames, proto):
    """The same frames with every payload pickled again at protocol proto."""
    out = []
    for f in frames:
        n, t, us = struct.unpack(">III", f[2:14])
        out.append(logfix.frame(f[:2], pickle.dumps(pickle.loads(f[14:]), protocol=proto), t, us))
    return out
