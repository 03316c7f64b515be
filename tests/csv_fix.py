"""Fixture helpers for the CSV report tests: running ruruzoz over one log,
and reading its quoted (-m) form back."""
import csv
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402


def run_log(frames, *options, tz="UTC"):
    """ruruzoz over one log of frames: (status, stdout, stderr)."""
    return logfix.run("ruruzoz", options, tz, logs=[frames])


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
