"""Fixture helpers for the text report tests: raw byte strings inside
pickled tuples, and running viruderud over one log."""
import os
import pickle
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402


def with_raw_strings(payload, raw):
    """Replaces each placeholder str of a protocol-1 pickle by a byte string
    (SHORT_BINSTRING or BINSTRING), which Python 3 no longer writes."""
    for placeholder, data in raw.items():
        enc = placeholder.encode("ascii")
        op = b"X" + struct.pack("<I", len(enc)) + enc
        assert payload.count(op) == 1, placeholder
        if len(data) < 256:
            new = b"U" + bytes([len(data)]) + data
        else:
            new = b"T" + struct.pack("<i", len(data)) + data
        payload = payload.replace(op, new)
    return payload


def delv_raw(t=0, us=0, raw=None, **fields):
    """A DELV frame whose placeholder strings are swapped for raw bytes."""
    payload = pickle.dumps(logfix.delv_tuple(**fields), protocol=1)
    return logfix.frame("DELV", with_raw_strings(payload, raw or {}), t, us)


def bounce_raw(t=0, us=0, raw=None, **fields):
    payload = pickle.dumps(logfix.bounce_tuple(**fields), protocol=1)
    return logfix.frame("BOUNCE", with_raw_strings(payload, raw or {}), t, us)


def report(frames, *options, tz="UTC"):
    """Runs viruderud over one log of frames: (status, stdout, stderr)."""
    with logfix.LogDir() as d:
        return logfix.run("viruderud", list(options) + [d.log(frames)], tz=tz)


def escaped(data):
    """The expected form of a recipient address."""
    out = []
    for c in data:
        if 0x28 <= c <= 0x7E and c != 0x5C:
            out.append(chr(c))
        else:
            out.append("\\%03o" % c)
    return "".join(out).encode("ascii")


def field_lines(out, label):
    """The values of every line that begins with label, in report order."""
    return [line[len(label):] for line in out.split(b"\n") if line.startswith(label)]
