"""Helpers of the XML report tests: runs of vudizoz whose every report must
be a well-formed document, and decoding of the Base64 encoded words."""
import base64
import subprocess
import xml.dom.minidom

from logfix import run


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
    status, out, err = run("vudizoz", args, tz, logs=logs)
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
