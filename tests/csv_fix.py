"""Fixture helpers for the CSV report tests: frames holding raw byte strings,
running ruruzoz over one log, and reading its quoted (-m) form back."""
import csv
import io
import os
import pickle
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402


def raw_frame(kind, obj, raw, t=0, us=0):
    """A frame of obj pickled at protocol 1, each placeholder str named in raw
    turned into a BINSTRING of the given bytes (Python 3 writes none)."""
    data = pickle.dumps(obj, protocol=1)
    for mark, value in raw.items():
        old = b"X" + struct.pack("<I", len(mark)) + mark.encode("ascii")
        assert data.count(old) == 1, mark
        data = data.replace(old, b"T" + struct.pack("<I", len(value)) + value)
    return logfix.frame(kind, data, t, us)


def run_log(frames, *options, tz="UTC"):
    """ruruzoz over one log of frames: (status, stdout, stderr)."""
    with logfix.LogDir() as d:
        return logfix.run("ruruzoz", list(options) + [d.log(frames)], tz=tz)


def lines(out):
    """The lines of a plain report, as text (every byte kept)."""
    text = out.decode("latin-1")
    assert text.endswith("\n") or text == "", text[-80:]
    return text.split("\n")[:-1]


def rows(out):
    """The rows of a quoted report as Python's csv module reads them."""
    return list(csv.reader(io.StringIO(out.decode("latin-1"), newline=""), strict=True))


def quoted(fields):
    """The bytes of one -m line whose fields hold no double quote."""
    return ('"' + '","'.join(fields) + '"\n').encode("latin-1")
