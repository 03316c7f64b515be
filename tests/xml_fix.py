"""Helpers of the XML report tests: payloads that carry raw byte strings, runs
of vudizoz whose every report must be a well-formed document, and decoding of
the Base64 encoded words."""
import base64
import io
import pickle
import struct
import subprocess
import xml.dom.minidom

from logfix import LogDir, frame, run


class _RawPickler(pickle._Pickler):
    """Protocol 0/1 pickler that writes a bytes value with the STRING opcodes
    (SHORT_BINSTRING, BINSTRING), as the older picklers wrote byte strings;
    everything else, the memo included, is the standard pickler's."""
    dispatch = pickle._Pickler.dispatch.copy()

    def save_bytes(self, obj):
        n = len(obj)
        if n < 256:
            self.write(pickle.SHORT_BINSTRING + bytes([n]) + obj)
        else:
            self.write(pickle.BINSTRING + struct.pack("<i", n) + obj)
        self.memoize(obj)

    dispatch[bytes] = save_bytes


def payload(obj, proto=1):
    buf = io.BytesIO()
    _RawPickler(buf, protocol=proto).dump(obj)
    return buf.getvalue()


def record(kind, obj, t=0, us=0):
    """A frame whose payload may hold bytes values as raw byte strings."""
    return frame(kind, payload(obj), t, us)


HEAD = (b'<?xml version="1.0" encoding="ISO-8859-1"?>\n'
        b'<delivery-report version="2">\n\n')
TAIL = b"</delivery-report>\n"
WORD_START = b"=?ascii?B?"
WORD_END = b"?="


def assert_well_formed(doc):
    xml.dom.minidom.parseString(doc)
    p = subprocess.run(["xmllint", "--noout", "--huge", "-"], input=doc,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0 or p.stderr:
        raise AssertionError("xmllint refuses the report: %r" % p.stderr[:500])


def vudizoz(logs, args=(), tz="UTC"):
    """Runs vudizoz over logs, each a list of frames; returns (status, stdout,
    stderr). The run must succeed silently with a well-formed report."""
    with LogDir() as d:
        paths = [d.log(frames) for frames in logs]
        status, out, err = run("vudizoz", list(args) + paths, tz)
    if status != 0 or err:
        raise AssertionError("vudizoz failed (%d): %r" % (status, err[:2000]))
    assert_well_formed(out)
    return status, out, err


def body(test, doc):
    """The records' part of a default document, between head and end tag."""
    test.assertTrue(doc.startswith(HEAD), doc[:200])
    test.assertTrue(doc.endswith(TAIL), doc[-200:])
    return doc[len(HEAD):-len(TAIL)]


def decode_word(text):
    """The bytes of one encoded word; text is bytes."""
    assert text.startswith(WORD_START) and text.endswith(WORD_END), text[:80]
    return base64.b64decode(text[len(WORD_START):-len(WORD_END)], validate=True)
