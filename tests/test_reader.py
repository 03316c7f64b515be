"""End-to-end tests of the log reader and driver: the recording writer
(devu_probe) over fixture logs."""
import os
import pickle
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402
from logfix import LogDir, T2004, end, frame, ip, pickled, raw_pickled, start  # noqa: E402
from reader_fix import (E, H, NONE, NULL, R, S, USAGE, VERSION_LINE, kinds,  # noqa: E402
                        parse, probe, probe_raw, reframe, subset)

WHOLE = [start(4, 1), end(2)]
ARGV0 = "/opt/tools/devu_probe"  # getopt names the path whole, usage its base name

# One tuple for every layout: each position holds something of its own kind.
DELV12 = (1, 2, 3, 4, ip(10, 1, 2, 3), "from", "dom", [(5, "r", 0)], [("n", "v")],
          ip(10, 0, 0, 9), "250", "ok")
BOUNCE12 = (1, 2, 3, 4, ip(10, 1, 2, 3), "from", "s6", ["e7a", "e7b"], [(8, "r8", 0)],
            [(9, "r9", 1)], [("h", "v")], ip(10, 0, 0, 9))
MESSAGE = {"inj_time": 1, "inj_time_ms": 2, "mesg_bytes": 3, "mid": 4, "ip": 0x0A010203,
           "from": S("from")}
DELV_V3 = dict(MESSAGE, domain=S("dom"), rcpts=[R(5, 1, "r")], cust=[H("n", "v")],
               source_ip=0, code=NULL, reply=NULL)
DELV_V4 = dict(DELV_V3, source_ip=0x0A000009, code=S("250"), reply=S("ok"))
BOUNCE_V0 = dict(MESSAGE, failure_code=S("s6"), failure_reason=NULL,
                 errors=[E("e7a"), E("e7b")], rcpts=[R(8, 1, "r8")], cust=[H("h", "v")],
                 source_ip=0)
# From version 1 position 7 (a list) is the code and position 8 (tuples) the errors.
BOUNCE_V1 = dict(MESSAGE, failure_reason=S("s6"), failure_code=NULL, errors=[E(NONE)],
                 rcpts=[R(9, 2, "r9")], cust=[H("h", "v")], source_ip=0)
BOUNCE_V4 = dict(BOUNCE_V1, source_ip=0x0A000009)


def delv5(**at):
    """A version-2 DELV tuple of nine positions with some replaced."""
    items = [0, 0, 0, 0, 0, "f", "d", [], [("n", "v")]]
    for pos, value in at.items():
        items[int(pos[1:])] = value
    return tuple(items)


def bounce9(**at):
    items = [0, 0, 0, 0, 0, "f", "reason", "code", ["e"], [], [("n", "v")]]
    for pos, value in at.items():
        items[int(pos[1:])] = value
    return tuple(items)


def padded_start(total, version):
    """A START payload of exactly total bytes: a long string dropped with POP,
    then the version, so only a payload read whole decodes."""
    tail = b"0K" + bytes([version]) + b"."
    n = total - 5 - len(tail)
    return b"T" + struct.pack("<I", n) + b"\x00" * n + tail


# (name, log version, frame kind, payload object, expected fields or None for
# no record). Every payload is pickled at protocols 0 and 1.
LAYOUTS = [("DELV v%d" % v, v, "DELV", DELV12, DELV_V4 if v == 4 else DELV_V3)
           for v in range(5)] + [
    ("BOUNCE v0", 0, "BOUNCE", BOUNCE12, BOUNCE_V0),
    ("BOUNCE v1", 1, "BOUNCE", BOUNCE12, BOUNCE_V1),
    ("BOUNCE v2", 2, "BOUNCE", BOUNCE12, BOUNCE_V1),
    ("BOUNCE v3", 3, "BOUNCE", BOUNCE12, BOUNCE_V1),
    ("BOUNCE v4", 4, "BOUNCE", BOUNCE12, BOUNCE_V4),
]
FIELDS = [
    ("five INTs", 2, "DELV", (1, 2, 3, 4, 5),
     {"inj_time": 1, "ip": 5, "from": NULL, "domain": NULL, "n_rcpts": 0, "has_rcpts": 0,
      "num_headers": 0, "has_cust": 0}),
    ("six items", 2, "DELV", (1, 2, 3, 4, 5, "f"), {"from": S("f"), "domain": NULL}),
    ("LONG number, INT string, LONG string", 2, "DELV", (2 ** 40, -7, 2 ** 33, 0, -1, 5, 2 ** 40),
     {"inj_time": 0, "inj_time_ms": -7, "mesg_bytes": 0, "ip": 0xFFFFFFFF, "from": NULL,
      "domain": S("1099511627776")}),
    ("float and None as numbers", 2, "DELV", (1.5, None, 3), {"inj_time": 0, "inj_time_ms": 0,
                                                             "mesg_bytes": 3}),
    ("recipients", 2, "DELV", delv5(p7=[(5, "abc", 0), ("x", "abc", 0), (1, "a"), (1, "a", 0, 0),
                                        (1, "abc", "b"), (5, 7, 0), [6, "l", 2], "s", 3]),
     {"n_rcpts": 9, "rcpts": [R(5, 1, "abc"), R(0, 0, NONE), R(0, 0, NONE), R(0, 0, NONE),
                              R(1, 0, "abc"), R(5, 1, NONE), R(6, 3, "l"), R(0, 0, NONE),
                              R(0, 0, NONE)]}),
    ("recipients as a DICT", 2, "DELV", delv5(p7={(1, "a", 0): (2, "b", 1)}),
     {"n_rcpts": 2, "rcpts": [R(1, 1, "a"), R(2, 2, "b")]}),
    ("headers", 2, "DELV", delv5(p8=[("a", "b"), ("c", 5), 7, (), ["l", "m"], ("o",), {"p": "q"}]),
     {"num_headers": 7, "cust": [H("a", "b"), H("c", NONE), H(NONE, NONE), H(NONE, NONE),
                                 H("l", "m"), H("o", NONE), H("p", "q")]}),
    ("headers as a DICT", 2, "DELV", delv5(p8={"a": "b", ("c", "d"): ("e", "f")}),
     {"num_headers": 4, "cust": [H(NONE, NONE)] * 4}),
    ("empty lists", 2, "DELV", delv5(p7=[], p8=[]), {"n_rcpts": 0, "num_headers": 0,
                                                     "has_cust": 0}),
    ("lists of wrong kinds", 2, "DELV", delv5(p7="s", p8=5), {"n_rcpts": 0, "has_rcpts": 0,
                                                             "num_headers": 0, "has_cust": 0}),
    ("lists given as None", 2, "DELV", delv5(p7=None, p8=None), {"n_rcpts": 0, "num_headers": 0}),
    ("errors", 1, "BOUNCE", bounce9(p8=["e1", 5, "e3"]),
     {"num_errors": 3, "errors": [E("e1"), E(NONE), E("e3")]}),
    ("errors as a tuple", 1, "BOUNCE", bounce9(p8=("t",)), {"num_errors": 1, "errors": [E("t")]}),
    ("errors as a DICT", 1, "BOUNCE", bounce9(p8={"a": "b"}), {"num_errors": 0, "has_errors": 0}),
    ("no errors", 1, "BOUNCE", bounce9(p8=[]), {"num_errors": 0, "has_errors": 0}),
    ("END", 4, "END", None, {"magic": 2, "log_time_ms": 7}),
    ("END of 5", 4, "END", 5, None),
    ("DELV as a LIST", 4, "DELV", list(DELV12), None),
    ("BOUNCE as a LIST", 4, "BOUNCE", list(BOUNCE12), None),
    ("DELV as an INT", 4, "DELV", 5, None),
]
SIZES = [("rcpts", 2, "DELV", delv5(p7=[(k, "a%d" % k, k) for k in range(n)]), n,
          {"n_rcpts": n if n <= 5000 else 0, "has_rcpts": int(n <= 5000)})
         for n in (5000, 5001)] + [
    ("headers", 2, "DELV", delv5(p8=[("h%d" % k, "v") for k in range(n)]), n,
     {"num_headers": n if n <= 5000 else 0, "has_cust": int(n <= 5000)}) for n in (5000, 5001)
] + [("errors", 1, "BOUNCE", bounce9(p8=["e%d" % k for k in range(n)]), n,
      {"num_errors": n if n <= 5000 else 0, "has_errors": int(n <= 5000)}) for n in (5000, 5001)]


class FrameTests(unittest.TestCase):
    maxDiff = None

    def check_logs(self, cases):
        """cases: (name, first log's frames, kinds it reports). A second log
        follows each, so a stop must cost only the rest of its own file."""
        for name, frames, expected in cases:
            with self.subTest(name):
                status, recs, err = probe([frames, [end(99)]])
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(kinds(recs), expected + ["END"])
                self.assertEqual(recs[-1]["log_time"], 99)

    def test_cut_frames(self):
        self.check_logs([
            ("empty log", [], []),
            ("ends after a frame", WHOLE, ["START", "END"]),
            ("cut in the type characters", WHOLE + [b"<"], ["START", "END"]),
            ("cut after the type characters", WHOLE + [b">>"], ["START", "END"]),
            ("cut in the header", WHOLE + [end(3)[:9]], ["START", "END"]),
            ("cut in the payload", WHOLE + [end(3)[:-1]], ["START", "END"]),
            ("no payload at all", WHOLE + [frame("END", b"", 3, length=2)], ["START", "END"]),
        ])

    def test_payload_limit(self):
        self.check_logs([
            ("2,999,999", [frame("START", padded_start(2999999, 3), 1), end(2)],
             ["START", "END"]),
            ("3,000,000", [frame("START", padded_start(3000000, 3), 1), end(2)], []),
            ("4,294,967,295", [start(4, 1), frame("END", b"N.", 2, length=0xFFFFFFFF), end(3)],
             ["START"]),
        ])
        status, recs, err = probe([[frame("START", padded_start(2999999, 3), 1)]])
        self.assertEqual(recs[0]["delivery_log_version"], 3)

    def test_unknown_type_pairs_dump_and_go_on(self):
        payload = pickle.dumps(12345, protocol=1)
        pairs = [b"DM", b"md", b"<>", b"\x00\x00"]
        status, recs, err = probe([[start(4, 1)] + [frame(p, payload, 2) for p in pairs]
                                   + [frame("DELV", payload, 3), end(4)]])
        self.assertEqual(kinds(recs), ["START", "END"])
        self.assertEqual(err.count(b"typ INT"), len(pairs))  # none for the DELV pair
        self.assertEqual(err.count(b"val = 12345"), len(pairs))

    def test_zero_length_and_overlong_payloads(self):
        # The byte reader serves what earlier payloads left in the buffer.
        k3 = pickle.dumps(3, protocol=1)
        self.check_logs([
            ("zero length first in the run", [frame("START", b"", 1), start(2, 2)], ["START"]),
            ("zero length repeats the buffer", [start(3, 1), frame("START", b"", 2)],
             ["START", "START"]),
            ("operand past the payload", [frame("START", k3, 1), frame("START", b"K", 2)],
             ["START", "START"]),
            ("line read beyond the payload",
             [frame("START", b"K\x04.xxI7\n", 1), frame("START", b"U\x03", 2), end(3)],
             ["START", "END"]),
            ("string to the buffer's end", [start(4, 1),
                                            frame("DELV", b"T" + struct.pack("<I", 2999995), 2),
                                            frame("DELV", b"T" + struct.pack("<I", 2999996), 3),
                                            end(4)], ["START", "END"]),
        ])
        status, recs, err = probe([[start(3, 1), frame("START", b"", 2),
                                    frame("START", k3, 3), frame("START", b"K", 4)]])
        self.assertEqual([r["delivery_log_version"] for r in recs], [3, 3, 3, 3])


class RecordTests(unittest.TestCase):
    maxDiff = None

    def check_table(self, table, protos=(0, 1)):
        """Each case gets its own START and time; the records are matched by
        their log time."""
        for proto in protos:
            frames = []
            for i, (name, version, kind, obj, expected) in enumerate(table):
                frames += [start(version, 1000 + i, proto=proto),
                           pickled(kind, obj, 1000 + i, 7, proto)]
            status, recs, err = probe([frames])
            self.assertEqual(status, 0)
            for i, (name, version, kind, obj, expected) in enumerate(table):
                with self.subTest(name, proto=proto):
                    got = [r for r in recs if r["log_time"] == 1000 + i and r["kind"] != "START"]
                    self.assertEqual(len(got), 0 if expected is None else 1)
                    if expected is not None:
                        self.assertEqual(got[0]["kind"], kind)
                        self.assertEqual(subset(got[0], expected), expected)

    def test_layouts_by_version(self):
        self.check_table(LAYOUTS)

    def test_fields_lists_and_wrong_kinds(self):
        self.check_table(FIELDS)

    def test_list_limits(self):
        table = [(name, v, k, obj, exp) for name, v, k, obj, n, exp in SIZES]
        self.check_table(table, protos=(1,))
        status, recs, err = probe([[start(2), pickled("DELV", SIZES[0][3])]])
        self.assertEqual(recs[1]["rcpts"][4999], R(4999, 5000, "a4999"))

    def test_strings_keep_every_byte(self):
        # A UTF-8 string holding NUL bytes, and a short BINSTRING.
        status, recs, err = probe([[start(2), pickled("DELV", (0, 0, 0, 0, 0, "a\x00b", "\xe9")),
                                    raw_pickled("DELV", (1, 2, 3, 4, 5, b"\x00\xff\n"),
                                                wide=True)]])
        self.assertEqual(subset(recs[1], {"from": 0, "domain": 0}),
                         {"from": S(b"a\x00b"), "domain": S(b"\xc3\xa9")})
        self.assertEqual(recs[2]["from"], S(b"\x00\xff\n"))

    def test_sample_delivery_whole_at_both_protocols(self):
        expected = {
            "kind": "DELV", "magic": 3, "log_time": T2004, "log_time_ms": 123456,
            "inj_time": T2004 - 8, "inj_time_ms": 5000, "mesg_bytes": 2048, "mid": 77,
            "ip": 0x0A010203, "from": S("sender1"), "domain": S("dom1"),
            "source_ip": 0x0A000009, "code": S("250"), "reply": S("ok done"), "n_rcpts": 2,
            "rcpts": [R(17, 1, "rcpt1"), R(18, 3, "rcpt2")], "num_headers": 2,
            "cust": [H("Subject", "Hi"), H("From", "x")], "has_rcpts": 1, "has_cust": 1}
        frames = logfix.sample_frames()
        status, recs1, err = probe([frames])
        status, recs0, err = probe([reframe(frames, proto=0)])
        self.assertEqual(recs1[1], expected)
        self.assertEqual(recs0, recs1)
        self.assertEqual(kinds(recs1), ["START", "DELV", "BOUNCE", "END"])

    def test_start_records_and_file_version(self):
        for proto in (0, 1):
            with self.subTest(proto=proto):
                frames = [start(3, 0xFFFFFFFF, 999999, proto), pickled("DELV", DELV12, 2, 0, proto),
                          start(5, 3, 0, proto), pickled("DELV", DELV12, 4, 0, proto),
                          pickled("BOUNCE", BOUNCE12, 4, 0, proto), end(4, 0, proto),
                          start(-1, 5, 0, proto), end(6, 0, proto),
                          start(4, 7, 0, proto), pickled("START", None, 8, 0, proto),
                          pickled("START", 2 ** 40, 8, 0, proto),
                          pickled("START", (4,), 8, 0, proto),
                          pickled("DELV", DELV12, 9, 0, proto), end(10, 0, proto)]
                status, recs, err = probe([frames], env={"PROBE_RECORD_VERSION": "2"})
                self.assertEqual([(r["kind"], r["log_time"]) for r in recs],
                                 [("START", 0xFFFFFFFF), ("DELV", 2), ("START", 7), ("DELV", 9),
                                  ("END", 10)])
                self.assertEqual(recs[0], {"kind": "START", "magic": 1, "log_time": 0xFFFFFFFF,
                                           "log_time_ms": 999999, "output_version": 2,
                                           "delivery_log_version": 3, "file_version": 3})
                self.assertEqual(recs[1]["source_ip"], 0)
                self.assertEqual(recs[3]["source_ip"], 0x0A000009)

    def test_file_version_carries_across_files(self):
        status, recs, err = probe([
            [start(3, 1)], [pickled("DELV", DELV12, 2)],        # read under version 3
            [start(7, 3)], [pickled("DELV", DELV12, 4), end(4)],  # dropped under 7
            [start(4, 5), end(6)], [pickled("DELV", DELV12, 7)]])
        self.assertEqual([(r["kind"], r["log_time"]) for r in recs],
                         [("START", 1), ("DELV", 2), ("START", 5), ("END", 6), ("DELV", 7)])
        self.assertEqual([recs[1]["source_ip"], recs[4]["source_ip"]], [0, 0x0A000009])
        self.assertEqual(recs[0]["output_version"], 1)


class DriverTests(unittest.TestCase):
    maxDiff = None

    def test_option_table(self):
        cases = [
            ([], [1, 1, 0, 2, 0, 0]),
            (["-H"], [0, 1, 0, 2, 0, 0]),
            (["-D"], [1, 0, 0, 2, 0, 0]),
            (["-v"], [1, 1, 1, 2, 0, 0]),
            (["-1"], [1, 1, 0, 1, 0, 0]),
            (["-m"], [1, 1, 0, 2, 1, 0]),
            (["-B"], [1, 1, 0, 2, 0, 1]),
            (["-V", "7"], [1, 1, 0, 7, 0, 0]),
            (["-V12xyz"], [1, 1, 0, 12, 0, 0]),
            (["-Vabc"], [1, 1, 0, 0, 0, 0]),
            (["-V", "-3"], [1, 1, 0, -3, 0, 0]),
            (["-1", "-V", "5"], [1, 1, 0, 5, 0, 0]),
            (["-V", "5", "-1"], [1, 1, 0, 1, 0, 0]),
            (["-HDvmB1", "-H"], [0, 0, 1, 1, 1, 1]),
            (["-H", "--"], [0, 1, 0, 2, 0, 0]),
        ]
        with LogDir() as d:
            log = d.log([])
            for args, opts in cases:
                with self.subTest(args):
                    status, out, err = probe_raw(args + [log])
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(parse(out)[0]["opts"], opts)

    def test_posix_parsing_stops_at_the_first_log(self):
        # Nothing is reordered: after a log name, "-H" is a log name too.
        with LogDir() as d:
            log = d.log([start(4), logfix.bounce()], "log")
            status, out, err = probe_raw(["log", "-H"], argv0=ARGV0, cwd=d.path)
            self.assertEqual((status, out, err),
                             (1, b"", b"-H: No such file or directory\n" + USAGE))
            for name in ("-H", "-x"):
                d.log([end(3)], name)
            for args in (["log", "-H"], ["--", "-x", "log"]):
                with self.subTest(args):
                    status, out, err = probe_raw(args, cwd=d.path)
                    calls = parse(out)
                    self.assertEqual((status, err), (0, b""))
                    self.assertEqual(calls[0]["opts"], [1, 1, 0, 2, 0, 0])
                    self.assertEqual(len(calls), 5)
            status, out, err = probe_raw([log, log])  # the same log twice is read twice
            self.assertEqual(kinds(parse(out)[1:-1]), ["START", "BOUNCE"] * 2)

    def test_hooks_left_empty(self):
        frames = logfix.sample_frames()
        cases = [([], {}, ["START", "DELV", "BOUNCE", "END"]),
                 (["-H"], {}, ["START", "DELV", "END"]),
                 (["-D"], {}, ["START", "BOUNCE", "END"]),
                 (["-H", "-D"], {}, ["START", "END"]),
                 ([], {"PROBE_SKIP": "D"}, ["START", "BOUNCE", "END"]),
                 ([], {"PROBE_SKIP": "SEB"}, ["DELV"])]
        for args, env, expected in cases:
            with self.subTest(args, env=env):
                status, recs, err = probe([frames], *args, env=env)
                self.assertEqual((status, err, kinds(recs)), (0, b"", expected))

    def test_refusals(self):
        with LogDir() as d:
            log, missing, out = d.log(WHOLE), d.file("missing"), d.file("out")
            bad_out = d.file("no/such/dir")
            cases = [
                ([], USAGE),
                (["-H", "-v"], USAGE),
                (["-h", log], USAGE),
                (["-Z", log], ARGV0.encode() + b": invalid option -- 'Z'\n" + USAGE),
                (["-H", "-version", log], ARGV0.encode() + b": invalid option -- 'e'\n" + USAGE),
                ([log, "-o"], ("%s: No such file or directory\n" % "-o").encode() + USAGE),
                (["-o"], ARGV0.encode() + b": option requires an argument -- 'o'\n" + USAGE),
                (["-H", "-V"], ARGV0.encode() + b": option requires an argument -- 'V'\n" + USAGE),
                (["-o", bad_out, "-Z", log], (bad_out + ": No such file or directory\n").encode()),
                ([log, missing, log], (missing + ": No such file or directory\n").encode() + USAGE),
                (["-o", out, "-Z", log], ARGV0.encode() + b": invalid option -- 'Z'\n" + USAGE),
                (["-o", out, "-H"], USAGE),
            ]
            for args, err_text in cases:
                with self.subTest(args):
                    status, stdout, err = probe_raw(args, argv0=ARGV0)
                    self.assertEqual((status, stdout, err), (1, b"", err_text))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"")  # created at once, nothing written

    def test_log_that_cannot_be_opened_at_its_turn(self):
        with LogDir() as d:
            first, sock, last = d.log(WHOLE), d.file("sock"), d.log([end(9)])
            s = socket.socket(socket.AF_UNIX)
            s.bind(sock)
            s.close()
            self.assertTrue(os.access(sock, os.R_OK))
            status, out, err = probe_raw([first, sock, last])
        self.assertEqual((status, err), (1, ("Error reading %s\n" % sock).encode()))
        self.assertEqual(kinds(parse(out)), ["start_report", "START", "END", "end_report"])

    def test_output_files(self):
        with LogDir() as d:
            log, one, two = d.log(WHOLE), d.file("one"), d.file("two")
            with open(one, "w") as f:
                f.write("old")
            status, out, err = probe_raw(["-o", one, "-o", two, log])
            self.assertEqual((status, out, err), (0, b"", b""))
            with open(one, "rb") as f:
                self.assertEqual(f.read(), b"")
            with open(two, "rb") as f:
                self.assertEqual(kinds(parse(f.read())),
                                 ["start_report", "START", "END", "end_report"])

    def test_version_line_and_program_name(self):
        long_name = "n" * 400
        cases = [
            (ARGV0, ["-version"], "devu_probe"),
            (ARGV0, ["-versionXYZ", "-Z", "missing"], "devu_probe"),
            ("C:\\bin\\probe.exe", ["-version"], "probe.exe"),
            ("a\\b/c\\name", ["-version"], "name"),
            ("dir/", ["-version"], ""),
            (long_name, ["-version"], "n" * 299),
            ("/x/" + long_name, ["-version"], "n" * 299),
        ]
        for argv0, args, name in cases:
            with self.subTest(argv0[:20], args=args):
                status, out, err = probe_raw(args, argv0=argv0)
                line = VERSION_LINE.replace(b"devu_probe", name.encode())
                self.assertEqual((status, out, err), (0, line, b""))
                status, out, err = probe_raw(["-h"], argv0=argv0)
                self.assertEqual((status, out, err),
                                 (1, b"", USAGE.replace(b"devu_probe", name.encode())))


if __name__ == "__main__":
    unittest.main()
