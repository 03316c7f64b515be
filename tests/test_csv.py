"""End-to-end tests of the CSV report: ruruzoz over fixture logs."""
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402
from logfix import (T2004, bounce, bounce_tuple, delv, delv_tuple, end, ip,  # noqa: E402
                    raw_pickled, start)
from csv_fix import lines, quoted, rows, run_log  # noqa: E402

D = "20-Feb-2004 14:03:07"
D_INJ = "20-Feb-2004 14:02:59"

SAMPLE_DELV = delv(T2004, 123456, inj_time=T2004 - 8, inj_ms=5000, size=2048, mid=77,
                   ip=ip(10, 1, 2, 3), sender="sender1", domain="dom1",
                   rcpts=[(17, "rcpt1", 0), (18, "rcpt2", 2)],
                   headers=[("Subject", "Hi"), ("From", "x")],
                   source_ip=ip(10, 0, 0, 9), code="250", reply="ok done")
SAMPLE_LOG = [start(4, T2004, 123456), SAMPLE_DELV, end(T2004, 123456)]

SAMPLE_V2 = [
    "START," + D + ",123,2,4",
    "DELV," + D + ",123," + D_INJ + ",005,2048,77,10.1.2.3,sender1,dom1,10.0.0.9,250,"
    "ok\\040done,Rcpt,2,0,1,rcpt1,Cust,2,From=x,Subject=Hi",
    "DELV," + D + ",123," + D_INJ + ",005,2048,77,10.1.2.3,sender1,dom1,10.0.0.9,250,"
    "ok\\040done,Rcpt,2,1,3,rcpt2,Cust,2,From=x,Subject=Hi",
    "END," + D + ",123",
]
SAMPLE_V1 = [
    "START," + D + ",123,1,4",
    "DELV," + D + ",123," + D_INJ + ",005,2048,77,10.1.2.3,sender1,dom1,Rcpt,2,Id,17,"
    "Attempt,1,Email,rcpt1,Id,18,Attempt,3,Email,rcpt2,Cust,2,From=x,Subject=Hi",
    "END," + D + ",123",
]

NOTES = [
    ["NOTE", "Start Record Format",
     "'START' log_time log_time_ms output_version delivery_log_version"],
    ["NOTE", "Delivery Record Format",
     "'DELV' log_time log_time_ms inj_time inj_time_ms mesg_bytes mid ip from domain 'Rcpt' "
     "n_rcpts rid_id attempt_number address *HEADERS"],
    ["NOTE", "Bounce Record Format",
     "'BOUNCE' log_time log_time_ms inj_time inj_time_ms mesg_bytes mid ip from domain "
     "failure_reason failure_code 'Rcpt' n_rcpts rid_id attempt_number address *HEADERS "
     "*ERRORS"],
    ["NOTE", "End Record Format", "'END' TIME MILLI_SECS"],
    ["NOTE", "*HEADERS Format", "'Cust' num_headers hdr1=val1 hdr2=val2 . . . hdrn=valn"],
    ["NOTE", "*ERRORS Format", "'Errors' num_errors err_1 err_2 . . . err_n"],
]

# Columns 2 to 8 of a DELV or BOUNCE line whose numbers are all 0, at T2004.
ZERO_MSG = [D, "000", D, "000", "0", "0", "0.0.0.0"]


def plain(line_fields):
    return ",".join(line_fields)


def delv_from(value):
    """A version-2 DELV frame whose sender is the given bytes."""
    return raw_pickled("DELV", delv_tuple(version=2, inj_time=T2004, sender=value), T2004)


class CsvCase(unittest.TestCase):
    maxDiff = None

    def report(self, frames, *options, tz="UTC"):
        status, out, err = run_log(frames, *options, tz=tz)
        self.assertEqual((status, err), (0, b""))
        return out


class SampleDelivery(CsvCase):
    def test_output_version_2(self):
        self.assertEqual(lines(self.report(SAMPLE_LOG)), SAMPLE_V2)

    def test_output_version_1(self):
        self.assertEqual(lines(self.report(SAMPLE_LOG, "-1")), SAMPLE_V1)

    def test_quoted_forms_read_back_as_the_plain_fields(self):
        for opts, plain_lines in ((["-m"], SAMPLE_V2), (["-m", "-1"], SAMPLE_V1)):
            with self.subTest(opts=opts):
                out = self.report(SAMPLE_LOG, *opts)
                expected = [l.replace("\\040", " ").split(",") for l in plain_lines]
                self.assertEqual(rows(out), expected)
                self.assertEqual(out, b"".join(quoted(r) for r in expected))

    def test_bounce_lines_of_the_sample_log(self):
        msg = ["20-Feb-2004 14:03:12", "250", "20-Feb-2004 14:02:07", "001", "900", "78",
               "10.1.2.4", "sender2"]
        tail = ["Cust", "1", "Subject=Report", "Errors", "1", "550 5.1.1 user unknown"]
        v2 = (["BOUNCE"] + msg + ["mailbox unavailable", "550", "10.0.0.9",
                                   "Rcpt", "1", "0", "1", "nobody@example.org"] + tail)
        v1 = (["BOUNCE"] + msg + ["mailbox unavailable", "550", "Rcpt", "1", "Id", "19",
                                   "Attempt", "1", "Email", "nobody@example.org"] + tail)
        for opts, row in (([], v2), (["-1"], v1)):
            with self.subTest(opts=opts):
                got = lines(self.report(logfix.sample_frames(), *opts))
                self.assertEqual(got[-2], plain(
                    f if i in (1, 3) else f.replace(" ", "\\040") for i, f in enumerate(row)))
                self.assertEqual(rows(self.report(logfix.sample_frames(), "-m", *opts))[-2],
                                 row)


class Selection(CsvCase):
    def test_output_version_options(self):
        cases = [([], 2), (["-1"], 1), (["-V", "1"], 1), (["-V", "2"], 2), (["-V", "0"], 2),
                 (["-V", "3"], 2), (["-V", "x"], 2), (["-V", "-1"], 2)]
        for opts, version in cases:
            with self.subTest(opts=opts):
                got = lines(self.report(SAMPLE_LOG, *opts))
                self.assertEqual(got, SAMPLE_V1 if version == 1 else SAMPLE_V2)

    def test_hiding_bounces_and_deliveries(self):
        log = [start(2, T2004), delv(T2004, inj_time=T2004, version=2),
               bounce(T2004, inj_time=T2004, version=2), end(T2004)]
        cases = [([], ["START", "DELV", "BOUNCE", "END"]),
                 (["-H"], ["START", "DELV", "END"]),
                 (["-D"], ["START", "BOUNCE", "END"]),
                 (["-H", "-D"], ["START", "END"])]
        for opts, kinds in cases:
            for version in ([], ["-1"]):
                with self.subTest(opts=opts, version=version):
                    got = lines(self.report(log, *(opts + version)))
                    self.assertEqual([l.split(",")[0] for l in got], kinds)

    def test_backwards_compatibility_changes_nothing(self):
        for opts in ([], ["-1"], ["-m"], ["-v"], ["-m", "-v"], ["-1", "-m"]):
            with self.subTest(opts=opts):
                self.assertEqual(self.report(logfix.sample_frames(), "-B", *opts),
                                 self.report(logfix.sample_frames(), *opts))


class Notes(CsvCase):
    def test_preamble_alone_and_before_the_records(self):
        self.assertEqual(lines(self.report([], "-v")), [plain(n) for n in NOTES])
        got = lines(self.report(SAMPLE_LOG, "-v"))
        self.assertEqual(got, [plain(n) for n in NOTES] + SAMPLE_V2)

    def test_quoted_preamble(self):
        for log in ([], SAMPLE_LOG):
            with self.subTest(records=len(log)):
                out = self.report(log, "-v", "-m")
                self.assertTrue(out.startswith(b"".join(quoted(n) for n in NOTES)))
                self.assertEqual(rows(out)[:6], NOTES)
                self.assertEqual(len(rows(out)), 6 + len(SAMPLE_V2) * bool(log))

    def test_no_preamble_in_output_version_1_or_without_verbose(self):
        for opts in (["-1", "-v"], ["-V", "1", "-v"], ["-v", "-1", "-m"], [], ["-m"]):
            with self.subTest(opts=opts):
                out = self.report(SAMPLE_LOG, *opts)
                self.assertNotIn(b"NOTE", out)
                self.assertTrue(out.startswith(b"START,") or out.startswith(b'"START",'))
        self.assertEqual(self.report([], "-1", "-v"), b"")


class Escaping(CsvCase):
    PLAIN = [
        (b"a b", "a\\040b"),
        (b",", "\\054"),
        (b"\\", "\\134"),
        (b"\xe9", "\\351"),
        (b"\xff\x80\x7f", "\\377\\200\\177"),
        (b"x\x00y", "x\\000y"),
        (b"\t\n\r\x01\x1f", "\\011\\012\\015\\001\\037"),
        (b"\"'", "\\042\\047"),
        (b"!#$&", "\\041\\043\\044\\046"),
        (b"%s%n%d", "\\045s\\045n\\045d"),
        (b"()*+=-./09:;<>?@AZ[]^_`az{|}~", "()*+=-./09:;<>?@AZ[]^_`az{|}~"),
        (b"", ""),
    ]
    QUOTED = [
        (b'say "hi"', b'say ""hi""', 'say "hi"'),
        (b"a,b", b"a,b", "a,b"),
        (b"l1\nl2\r\n", b"l1\nl2\r\n", "l1\nl2\r\n"),
        (b"\xe9\\\\\x7f\t", b"\xe9\\\\\x7f\t", "\xe9\\\\\x7f\t"),
        (b"ab\x00cd", b"ab", "ab"),
        (b"%s%n%x", b"%s%n%x", "%s%n%x"),
        (b"", b"", ""),
    ]

    def test_plain_escapes(self):
        got = lines(self.report([start(2)] + [delv_from(raw) for raw, _ in self.PLAIN]))
        for (raw, text), line in zip(self.PLAIN, got[1:]):
            with self.subTest(raw=raw):
                self.assertEqual(line, plain(["DELV"] + ZERO_MSG + [text, "", "Cust", "0"]))
        self.assertEqual(len(got), 1 + len(self.PLAIN))

    def test_quoted_values(self):
        out = self.report([start(2)] + [delv_from(raw) for raw, _, _ in self.QUOTED], "-m")
        for raw, text, field in self.QUOTED:
            with self.subTest(raw=raw):
                self.assertIn(b'"0.0.0.0","' + text + b'","","Cust","0"\n', out)
        self.assertEqual(rows(out)[1:], [["DELV"] + ZERO_MSG + [f, "", "Cust", "0"]
                                         for _, _, f in self.QUOTED])

    def test_every_string_column_is_escaped(self):
        d = delv(T2004, inj_time=T2004, sender="f x,y", domain="d x,y",
                 rcpts=[(1, "a x,y", 0)], headers=[("h x,y", "v x,y")],
                 code="c x,y", reply="r x,y")
        b = bounce(T2004, inj_time=T2004, sender="f x,y", reason="r x,y", code="c x,y",
                   errors=["e x,y"], rcpts=[(1, "a x,y", 0)], headers=[("h x,y", "v x,y")])
        e = "\\040x\\054y"
        got = lines(self.report([start(4), d, b]))
        self.assertEqual(got[1:], [
            plain(["DELV"] + ZERO_MSG + ["f" + e, "d" + e, "0.0.0.0", "c" + e, "r" + e,
                                         "Rcpt", "1", "0", "1", "a" + e, "Cust", "1",
                                         "h" + e + "=v" + e]),
            plain(["BOUNCE"] + ZERO_MSG + ["f" + e, "r" + e, "c" + e, "0.0.0.0",
                                           "Rcpt", "1", "0", "1", "a" + e, "Cust", "1",
                                           "h" + e + "=v" + e, "Errors", "1", "e" + e])])

    def test_cut_at_1280_bytes(self):
        a = b"a" * 1279
        cases = [  # (raw, plain text, quoted field)
            (a, a.decode(), a.decode()),
            (a + b"Z", a.decode() + "Z", a.decode() + "Z"),
            (a + b"ZZ", a.decode(), a.decode()),
            (b"b" * 5000, "b" * 1279, "b" * 1279),
            (b" " * 1281, "\\040" * 1279, " " * 1279),
            (b'"' * 1281, "\\042" * 1279, '"' * 1279),
        ]
        log = [start(2)] + [delv_from(raw) for raw, _, _ in cases]
        got = lines(self.report(log))
        self.assertEqual([l.split(",")[8] for l in got[1:]], [t for _, t, _ in cases])
        got = rows(self.report(log, "-m"))
        self.assertEqual([r[8] for r in got[1:]], [f for _, _, f in cases])
        self.assertEqual([len(r) for r in got[1:]], [12] * len(cases))

    def test_cut_in_every_group(self):
        # Four strings of their own, not one shared through the memo.
        e, a, n, v = (bytes(bytearray(b"q" * 1281)) for _ in range(4))
        frame = raw_pickled("BOUNCE", bounce_tuple(version=2, inj_time=T2004, errors=[e],
                                                   rcpts=[(1, a, 0)], headers=[(n, v)]), T2004)
        q = "q" * 1279
        for opts in ([], ["-1"]):
            with self.subTest(opts=opts):
                got = lines(self.report([start(2), frame], *opts))[1]
                rcpt = ["Rcpt", "1", "0", "1", q] if not opts else \
                    ["Rcpt", "1", "Id", "1", "Attempt", "1", "Email", q]
                self.assertEqual(got, plain(["BOUNCE"] + ZERO_MSG + ["", "", ""] + rcpt +
                                            ["Cust", "1", q + "=" + q, "Errors", "1", q]))


class Groups(CsvCase):
    def test_empty_groups_in_both_versions(self):
        log = [start(4, T2004), delv(T2004, inj_time=T2004, sender="s", domain="d"),
               bounce(T2004, inj_time=T2004, sender="s", reason="r", code="c")]
        cases = [
            ([], [["DELV"] + ZERO_MSG + ["s", "d", "0.0.0.0", "", "", "Cust", "0"],
                  ["BOUNCE"] + ZERO_MSG + ["s", "r", "c", "0.0.0.0", "Cust", "0",
                                           "Errors", "0"]]),
            (["-1"], [["DELV"] + ZERO_MSG + ["s", "d", "Rcpt", "0", "Cust", "0"],
                      ["BOUNCE"] + ZERO_MSG + ["s", "r", "c", "Rcpt", "0", "Cust", "0",
                                               "Errors", "0"]]),
        ]
        for opts, expected in cases:
            with self.subTest(opts=opts):
                self.assertEqual(lines(self.report(log, *opts))[1:],
                                 [plain(r) for r in expected])
                out = self.report(log, "-m", *opts)
                self.assertEqual(rows(out)[1:], expected)
                self.assertEqual(out.split(b"\n")[1:3], [quoted(r)[:-1] for r in expected])

    def test_one_line_per_recipient(self):
        rcpts = [(500, "r0", 0), (3, "r1", 4), (99, "r2", 1)]
        log = [start(2, T2004),
               delv(T2004, inj_time=T2004, version=2, rcpts=rcpts, headers=[("b", "1"),
                                                                            ("a", "2")]),
               bounce(T2004, inj_time=T2004, version=2, errors=["e 1", "e2"],
                      rcpts=rcpts[:2], headers=[("H", "v")])]
        cust = ["Cust", "2", "a=2", "b=1"]
        errs = ["Cust", "1", "H=v", "Errors", "2", "e\\0401", "e2"]
        v2 = [plain(["DELV"] + ZERO_MSG + ["", "", "Rcpt", "3", "0", "1", "r0"] + cust),
              plain(["DELV"] + ZERO_MSG + ["", "", "Rcpt", "3", "1", "5", "r1"] + cust),
              plain(["DELV"] + ZERO_MSG + ["", "", "Rcpt", "3", "2", "2", "r2"] + cust),
              plain(["BOUNCE"] + ZERO_MSG + ["", "", "", "Rcpt", "2", "0", "1", "r0"] + errs),
              plain(["BOUNCE"] + ZERO_MSG + ["", "", "", "Rcpt", "2", "1", "5", "r1"] + errs)]
        v1 = [plain(["DELV"] + ZERO_MSG + ["", "", "Rcpt", "3", "Id", "500", "Attempt", "1",
                                           "Email", "r0", "Id", "3", "Attempt", "5", "Email",
                                           "r1", "Id", "99", "Attempt", "2", "Email", "r2"] +
                    cust),
              plain(["BOUNCE"] + ZERO_MSG + ["", "", "", "Rcpt", "2", "Id", "500", "Attempt",
                                             "1", "Email", "r0", "Id", "3", "Attempt", "5",
                                             "Email", "r1"] + errs)]
        self.assertEqual(lines(self.report(log))[1:], v2)
        self.assertEqual(lines(self.report(log, "-1"))[1:], v1)

    def test_empty_list_entries(self):
        # A recipient, a header and an error of the wrong kind stay empty but count.
        log = [start(2), delv(inj_time=T2004, t=T2004, version=2, rcpts=[("x", "y", 0)],
                              headers=[("a", "b"), (5,)]),
               bounce(inj_time=T2004, t=T2004, version=2, errors=["e", 7], rcpts=[]),
               ]
        for opts in ([], ["-m"]):
            for version in ([], ["-1"]):
                with self.subTest(opts=opts + version):
                    out = self.report(log, *(opts + version))
                    got = rows(out)[1:] if opts else [l.split(",") for l in lines(out)[1:]]
                    rcpt = ["Rcpt", "1", "0", "0", ""] if not version else \
                        ["Rcpt", "1", "Id", "0", "Attempt", "0", "Email", ""]
                    self.assertEqual(got[0][:10], ["DELV"] + ZERO_MSG + ["", ""])
                    self.assertEqual(got[0][10:-2], rcpt + ["Cust", "2"])
                    self.assertCountEqual(got[0][-2:], ["a=b", "="])
                    self.assertEqual(got[1][11:], ([] if not version else ["Rcpt", "0"]) +
                                     ["Cust", "0", "Errors", "2", "e", ""])

    def test_version_4_columns_in_output_version_2_only(self):
        v4 = dict(inj_time=T2004, sender="s", domain="d", source_ip=ip(1, 2, 3, 4),
                  code="250", reply="ok")
        b4 = dict(inj_time=T2004, sender="s", reason="r", code="c", source_ip=ip(1, 2, 3, 4))
        frames = [delv(T2004, **v4), bounce(T2004, **b4)]
        d_head = ["DELV"] + ZERO_MSG + ["s", "d"]
        b_head = ["BOUNCE"] + ZERO_MSG + ["s", "r", "c"]
        cases = [
            (4, [], frames, [d_head + ["1.2.3.4", "250", "ok", "Cust", "0"],
                             b_head + ["1.2.3.4", "Cust", "0", "Errors", "0"]]),
            (3, [], frames, [d_head + ["Cust", "0"], b_head + ["Cust", "0", "Errors", "0"]]),
            (4, ["-1"], frames, [d_head + ["Rcpt", "0", "Cust", "0"],
                                 b_head + ["Rcpt", "0", "Cust", "0", "Errors", "0"]]),
            # A version-4 log whose tuples stop short keeps the columns, empty.
            (4, [], [delv(T2004, version=3, **v4), bounce(T2004, version=3, **b4)],
             [d_head + ["0.0.0.0", "", "", "Cust", "0"],
              b_head + ["0.0.0.0", "Cust", "0", "Errors", "0"]]),
        ]
        for version, opts, log, expected in cases:
            with self.subTest(version=version, opts=opts, tuples=len(log)):
                got = lines(self.report([start(version)] + log, *opts))
                self.assertEqual(got[1:], [plain(r) for r in expected])


class Headers(CsvCase):
    def cust_columns(self, headers, *opts):
        tup = delv_tuple(version=2, inj_time=T2004, headers=headers)
        out = self.report([start(2), raw_pickled("DELV", tup, T2004)], *opts)
        fields = rows(out)[1] if "-m" in opts else lines(out)[1].split(",")
        self.assertEqual(fields[10:12], ["Cust", str(len(headers))])
        return fields[12:]

    def test_sorted_by_name_bytes(self):
        self.assertEqual(self.cust_columns([("b", "1"), ("B", "2"), ("a", "3")]),
                         ["B=2", "a=3", "b=1"])
        self.assertEqual(self.cust_columns([("z", "1"), (b"\xe9a", "2"), ("A", "3")]),
                         ["A=3", "z=1", "\\351a=2"])
        self.assertEqual(self.cust_columns([("a=b", "c=d")]), ["a=b=c=d"])

    def test_quoted_header_columns(self):
        got = self.cust_columns([("Subject", 'say "hi"'), ("From", "x,y")], "-m")
        self.assertEqual(got, ["From=x,y", 'Subject=say "hi"'])
        out = self.report([start(2), delv(version=2, headers=[("Subject", 'say "hi"')])],
                          "-m")
        self.assertIn(b'"Cust","1","Subject=say ""hi"""\n', out)

    def test_every_header_once_when_names_compare_equal(self):
        self.assertCountEqual(self.cust_columns([("Subject", "2"), ("Sub", "1")]),
                              ["Sub=1", "Subject=2"])
        rnd = random.Random(4)
        names = ["", "a", "ab", "abc", "b", "B", "ba", "a"]
        headers = [(rnd.choice(names), "v%d" % i) for i in range(400)]
        got = self.cust_columns(headers)
        self.assertCountEqual(got, ["%s=%s" % h for h in headers])

    def test_distinct_names_sort_fully(self):
        rnd = random.Random(7)
        alphabet = "aAbBzZ09_~"
        headers = [("".join(rnd.choice(alphabet) for _ in range(3)), "v%d" % i)
                   for i in range(300)]
        got = self.cust_columns(headers)
        self.assertCountEqual(got, ["%s=%s" % h for h in headers])
        got_names = [c.split("=")[0].encode() for c in got]
        self.assertEqual(got_names, sorted(got_names))


class LongReport(CsvCase):
    """A report many times the output buffer: its lines stay the same
    wherever the buffer's edge falls among them."""

    def test_lines_do_not_depend_on_the_buffer(self):
        rnd = random.Random(13)

        def text(tag):
            return tag + "".join(rnd.choice("ab, \"\\x\x01") for _ in range(rnd.randrange(1500)))

        records = []
        for i in range(300):
            rcpts = [(k, text("r"), k) for k in range(rnd.randrange(4))]
            headers = [(text("h"), text("v")) for _ in range(rnd.randrange(3))]
            if i % 3:
                records.append(delv(T2004 + i, inj_time=T2004, sender=text("s"),
                                    domain=text("d"), rcpts=rcpts, headers=headers,
                                    code="250", reply=text("ok")))
            else:
                records.append(bounce(T2004 + i, inj_time=T2004, sender=text("s"),
                                      reason=text("why"), errors=[text("e")],
                                      rcpts=rcpts, headers=headers))
        # Records in front that move every later byte by a few thousand.
        shifts = [[], [delv(sender="a" * 301)], [delv(sender="a" * 1100)] * 3]
        for opts in ([], ["-m"], ["-1"]):
            with self.subTest(opts=opts):
                reports = [self.report([start(4, T2004)] + pad + records, *opts)
                           for pad in shifts]
                self.assertGreater(len(reports[0]), 8 * 65536)
                tails = [r.split(b"\n")[1 + len(pad):] for r, pad in zip(reports, shifts)]
                self.assertEqual(tails[1], tails[0])
                self.assertEqual(tails[2], tails[0])


if __name__ == "__main__":
    unittest.main()
