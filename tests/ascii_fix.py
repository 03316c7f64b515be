"""Fixture helpers for the text report tests: running viruderud over one
log, and the lines of its report."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402


def report(frames, *options, tz="UTC"):
    """Runs viruderud over one log of frames: (status, stdout, stderr)."""
    return logfix.run("viruderud", options, tz, logs=[frames])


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
