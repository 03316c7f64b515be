"""Hostile logs: good frames mixed with every kind of damage. Every program
exits 0 and writes exactly the report of a clean log that holds only the
frames that survive the damage."""
import os
import pickle
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402
from logfix import T2004, LogDir, end, frame, run, start  # noqa: E402

PROGRAMS = {
    "ruruzoz": [[], ["-1"], ["-m", "-v"], ["-H"]],
    "vudizoz": [[], ["-B"]],
    "viruderud": [[], ["-B"]],
}


def delv_obj(n, sender=None):
    return logfix.delv_tuple(inj_time=T2004 - n, size=100 + n, mid=n, ip=logfix.ip(10, 0, 0, n),
                             sender=sender or "s%d" % n, domain="d%d" % n,
                             rcpts=[(n, "r%d" % n, 0)], headers=[("H", "v%d" % n)],
                             code="250", reply="ok")


def bounce_obj(n):
    return logfix.bounce_tuple(inj_time=T2004 - n, size=200 + n, mid=n, sender="b%d" % n,
                               reason="gone", code="550", errors=["e%d" % n],
                               rcpts=[(n, "x%d" % n, 1)], headers=[("H", "w%d" % n)])


def tuple_bytes(obj):
    """A protocol-1 pickle of obj without its STOP."""
    data = pickle.dumps(obj, protocol=1)
    assert data.endswith(b".")
    return data[:-1]


class Log:
    """The frames of a damaged run and, in order, the clean frames that its
    report must show."""

    def __init__(self):
        self.files = [[]]
        self.clean = []
        self.n = 0

    def next_time(self):
        self.n += 1
        return T2004 + self.n, self.n

    def good(self, kind="DELV"):
        t, n = self.next_time()
        obj = delv_obj(n) if kind == "DELV" else bounce_obj(n)
        f = logfix.pickled(kind, obj, t, 1000 * n)
        self.files[-1].append(f)
        self.clean.append(f)

    def raw(self, data, clean=None):
        """Any bytes; clean is the frame that the report shows for them."""
        self.files[-1].append(data)
        if clean is not None:
            self.clean.append(clean)

    def payload(self, kind, make, shown):
        """A frame whose payload make(obj) builds from a record's pickle;
        shown tells whether the record must still be reported."""
        t, n = self.next_time()
        obj = delv_obj(n) if kind == "DELV" else bounce_obj(n)
        clean = logfix.pickled(kind, obj, t, 1000 * n) if shown else None
        self.raw(frame(kind, make(tuple_bytes(obj)), t, 1000 * n), clean)

    def next_file(self):
        self.files.append([])


# Opcodes that break a limit of the decoder, on the stack that the bytes in
# front of them leave. Each class of limit appears at least once.
LEADING_BREAKS = [
    b"1",                      # POP_MARK without MARK
    b"l", b"t", b"d",          # LIST, TUPLE, DICT without MARK
    b"e", b"u",                # APPENDS, SETITEMS without MARK
    b"K\x01(e", b"K\x01(u",    # ... with no container below the MARK
    b"(e",                     # ... with nothing below the MARK
    b"a", b"]a", b"K\x01K\x02a",          # APPEND: too few nodes, no container
    b"]K\x01s", b"K\x01K\x02K\x03s",      # SETITEM: too few nodes, no container
    b"2",                      # DUP on an empty stack
    b"g0\n", b"h\x00", b"j\x00\x00\x00\x00", b"j\xff\xff\xff\xff",
    b"Nq\x03h\x04",            # GET beyond the memo
    b"p0\n", b"q\x00", b"r\x00\x00\x00\x00",  # PUT on an empty stack
    b"Np-1\n", b"Nr\xff\xff\xff\xff",         # PUT at a negative position
    b"Nr\xff\xff\xff\x7f",     # PUT at a position the memo cannot hold
    b"T\xff\xff\xff\xff", b"X\xfe\xff\xff\xff",  # negative string lengths
    b"L\n",                    # LONG with an empty line
    b"T\x00\x00\x00\x7f", b"X\x00\x00\x00\x7f",  # more bytes than the buffer holds
    b"]q\x40h\x40a2",          # DUP of a list that contains itself
    b"N" * 33000,              # more nodes than the ids can number
    b"Nq\x01" + b"h\x01" * 66000,  # a stack deeper than its bound
]

# Breaks behind a complete record: the payload is malformed all the same,
# and its record is dropped (a POP behind would have removed it anyway).
TRAILING_BREAKS = [b"1", b"l", b"e", b"a", b"s", b"h\x7f", b"j\x00\x10\x00\x00",
                   b"r\xff\xff\xff\xff", b"r\x00\x00\x01\x00", b"T\xff\xff\xff\xff",
                   b"L\n", b"X\x00\x00\x00\x7f"]


def damaged_log():
    log = Log()
    first = start(4, T2004, 0)
    log.raw(first, first)
    log.good()

    # Payloads without STOP read on into what earlier payloads left in the
    # buffer. Behind this one lie the bytes N and STOP of the frame before:
    # the None on top drops the record.
    t, n = log.next_time()
    body = tuple_bytes(delv_obj(n))
    log.raw(frame("ZZ", b"." + b"\x00" * (len(body) - 1) + b"N."))
    log.raw(frame("DELV", body, t, 1000 * n))
    # Longer than every payload so far: zeros behind it end the parse, and
    # the record is reported; a frame of length 0 decodes the same bytes again.
    t, n = log.next_time()
    long_obj = delv_obj(n, sender="long" * 40)
    shown = logfix.pickled("DELV", long_obj, t, 1000 * n)
    log.raw(frame("DELV", tuple_bytes(long_obj), t, 1000 * n), shown)
    log.raw(frame("DELV", b"", t, 1000 * n), shown)
    log.good("BOUNCE")

    # Unknown type pairs: decoded, dumped, no record.
    for pair in (b"ZZ", b"DM", b"md"):
        log.raw(frame(pair, pickle.dumps(delv_obj(99), protocol=1)))
        log.good()

    for brk in LEADING_BREAKS:
        log.payload("DELV", lambda body, brk=brk: brk + body + b".", False)
        log.good()
    log.payload("BOUNCE", lambda body: b"2" + body + b".", False)
    log.payload("BOUNCE", lambda body: body + b"1" + b"0.", False)
    for brk in TRAILING_BREAKS:
        log.payload("DELV", lambda body, brk=brk: body + brk + b"0.", False)
    # The dump of a DICT shows a list that contains itself and ends; the
    # parse goes on.
    log.payload("DELV", lambda body: body + b"]q\x40h\x40a(d00.", True)
    # A last line without its newline, and behind it no NUL but the bytes of
    # the long payloads before: the line cannot be read, and the frame is
    # dropped.
    log.payload("DELV", lambda body: body + b"I12", False)
    log.good()
    # A cut payload ends the file.
    t, n = log.next_time()
    log.raw(frame("DELV", pickle.dumps(delv_obj(n), protocol=1)[:20], t, length=200))

    # A payload over the limit ends the file without being read.
    log.next_file()
    log.good("BOUNCE")
    log.raw(frame("DELV", b"", T2004, length=3000000))
    log.raw(pickle.dumps(delv_obj(98), protocol=1) + logfix.pickled("DELV", delv_obj(97)))

    log.next_file()
    log.good()
    log.raw(frame("DELV", b"", T2004, length=0xFFFFFFFF) + logfix.pickled("DELV", delv_obj(96)))

    # A header cut short, and a stray type byte.
    log.next_file()
    log.good()
    log.raw(b"MD" + struct.pack(">III", 20, T2004, 0)[:7])
    log.next_file()
    log.good("BOUNCE")
    log.raw(b"M")

    log.next_file()
    closing = end(T2004 + 999, 5000)
    log.raw(closing, closing)
    return log


class DamageTest(unittest.TestCase):
    maxDiff = None

    def test_damaged_logs_report_exactly_the_surviving_frames(self):
        log = damaged_log()
        with LogDir() as d:
            damaged = [d.log(frames) for frames in log.files]
            clean = d.log(log.clean)
            for prog, option_sets in PROGRAMS.items():
                for options in option_sets:
                    with self.subTest(prog=prog, options=options):
                        status, out, err = run(prog, options + damaged)
                        self.assertEqual(status, 0, err[-2000:])
                        c_status, c_out, c_err = run(prog, options + [clean])
                        self.assertEqual(c_status, 0)
                        self.assertEqual(c_err, b"")
                        self.assertEqual(out, c_out)
                        self.assertIn(b"Dumping parse stack", err)

    def test_clean_log_holds_every_surviving_record(self):
        # Guards the comparison above: the clean log is not empty or short.
        log = damaged_log()
        kinds = [f[:2] for f in log.clean]
        self.assertEqual(kinds.count(b"<<"), 1)
        self.assertEqual(kinds.count(b">>"), 1)
        with LogDir() as d:
            status, out, _ = run("ruruzoz", ["-1", d.log(log.clean)])
        self.assertEqual(status, 0)
        self.assertEqual(len(out.splitlines()), len(log.clean))


if __name__ == "__main__":
    unittest.main()
