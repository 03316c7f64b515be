"""End-to-end tests of viruderud, the plain-text report."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logfix import (T2004, LogDir, bounce, bounce_tuple, delv, delv_tuple, end,  # noqa: E402
                    ip, raw_pickled, run, start)
from ascii_fix import escaped, field_lines, report  # noqa: E402

DELIVERY = (
    b"opening up\n"
    b"START Fri Feb 20 14:03:07.123 2004\n"
    b". Version 1\n"
    b". File Version 4\n"
    b"\n"
    b"DELIVERY Fri Feb 20 14:03:08.004 2004\n"
    b". Time   Fri Feb 20 14:02:59.870 2004\n"
    b". Bytes  512\n"
    b". Msg_Id 77\n"
    b". IP     10.1.2.3\n"
    b". From   sender\n"
    b". Domain dest\n"
    b". Src_IP 10.9.8.7\n"
    b". Code   250\n"
    b". Reply  ok\n"
    b"\n"
    b"Rcpt Data: (2 elem)\n"
    b" .. Rcpt_Id 11\n"
    b" ..   Attempt_Number 1\n"
    b" ..   Email bob\n"
    b" .. Rcpt_Id 12\n"
    b" ..   Attempt_Number 2\n"
    b" ..   Email carol\\040smith\n"
    b"\n"
    b"Cust Data: (1 elem)\n"
    b" .. Subject => Hello\n"
    b"\n"
)


def delivery_frames():
    return [
        start(4, T2004, 123456),
        delv(T2004 + 1, 4999, inj_time=T2004 - 8, inj_ms=870999, size=512, mid=77,
             ip=ip(10, 1, 2, 3), sender="sender", domain="dest",
             rcpts=[(11, "bob", 0), (12, "carol smith", 1)],
             headers=[("Subject", "Hello")], source_ip=ip(10, 9, 8, 7),
             code="250", reply="ok"),
    ]


BOUNCE_V4 = (
    b"BOUNCE Fri Feb 20 14:03:12.250 2004\n"
    b". Time   Fri Feb 20 14:02:07.001 2004\n"
    b". Bytes  900\n"
    b". Msg_Id 78\n"
    b". IP     10.1.2.4\n"
    b". From   sender2\n"
    b". Reason mailbox unavailable\n"
    b". Code   550\n"
    b". Src_IP 0.0.0.0\n"
    b"\n"
    b"Rcpt Data: (1 elem)\n"
    b" .. Rcpt_Id 19\n"
    b" ..   Attempt_Number 1\n"
    b" ..   Email nobody@example.org\n"
    b"\n"
    b"Cust Data: (1 elem)\n"
    b" .. Subject => Report\n"
    b"\n"
    b"Error Data: (2 elem)\n"
    b" .. 550 5.1.1 user unknown\n"
    b" .. 550 again\n"
    b"\n"
)


def bounce_v4(errors=("550 5.1.1 user unknown", "550 again")):
    return bounce(T2004 + 5, 250000, inj_time=T2004 - 60, inj_ms=1000, size=900,
                  mid=78, ip=ip(10, 1, 2, 4), sender="sender2",
                  reason="mailbox unavailable", code="550", errors=errors,
                  rcpts=[(19, "nobody@example.org", 0)],
                  headers=[("Subject", "Report")])


class OneDelivery(unittest.TestCase):
    def test_delivery_byte_for_byte(self):
        status, out, err = report(delivery_frames())
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, DELIVERY)


class Blocks(unittest.TestCase):
    def test_bounce_block_and_error_heading(self):
        frames = [start(4), bounce_v4(), end(T2004 + 10)]
        tail = b"END Fri Feb 20 14:03:17.000 2004\n\n"
        _, normal, _ = report(frames)
        self.assertEqual(normal.split(b"\n\n", 1)[1], BOUNCE_V4 + tail)
        # -B drops the colon of the error heading and changes nothing else.
        _, bc, _ = report(frames, "-B")
        self.assertEqual(bc, normal.replace(b"Error Data: (", b"Error Data ("))
        self.assertNotEqual(bc, normal)

    def test_bounce_without_errors_has_no_heading(self):
        for opts in ([], ["-B"]):
            _, out, _ = report([start(4), bounce_v4(errors=())], *opts)
            self.assertNotIn(b"Error Data", out)
            self.assertTrue(out.endswith(b" .. Subject => Report\n\n"))

    def test_version_four_lines(self):
        for version in range(5):
            with self.subTest(version=version):
                frames = [start(version),
                          delv(T2004, mid=1, version=version, source_ip=0, code="c",
                               reply="r"),
                          bounce(T2004, mid=2, version=version, reason="why", code="c")]
                _, out, _ = report(frames)
                body = out.split(b"\n\n", 1)[1]
                delv_block, bounce_block = body.split(b"\n\n")[:2]
                delv_lines = delv_block.split(b"\n")
                bounce_lines = bounce_block.split(b"\n")
                if version < 4:
                    # Empty lists add nothing: seven lines and the blank one.
                    self.assertEqual(len(delv_lines), 7)
                    self.assertEqual(delv_lines[-1], b". Domain ")
                    self.assertEqual(bounce_lines[-1], b". Code   c")
                    self.assertNotIn(b"Src_IP", out)
                else:
                    self.assertEqual(delv_lines[-4:], [b". Domain ", b". Src_IP 0.0.0.0",
                                                       b". Code   c", b". Reply  r"])
                    self.assertEqual(bounce_lines[-2:], [b". Code   c", b". Src_IP 0.0.0.0"])
                # Version 0 bounces carry no reason.
                self.assertEqual(field_lines(out, b". Reason "),
                                 [b"" if version == 0 else b"why"])

    def test_opening_up_before_every_start(self):
        with LogDir() as d:
            a = d.log([start(1, T2004), end(T2004 + 1)])
            b = d.log([start(3, T2004 + 2), delv(T2004 + 3), end(T2004 + 4)])
            status, out, _ = run("viruderud", [a, b])
            self.assertEqual(status, 0)
            self.assertEqual(out.count(b"opening up\n"), 2)
            self.assertEqual(out.count(b"\nopening up\nSTART "), 1)
            self.assertTrue(out.startswith(b"opening up\nSTART "))
            self.assertEqual(field_lines(out, b". Version "), [b"1", b"1"])
            self.assertEqual(field_lines(out, b". File Version "), [b"1", b"3"])

            report_file = d.file("report.txt")
            status, stdout, _ = run("viruderud", ["-o", report_file, a, b])
            self.assertEqual((status, stdout), (0, b"opening up\nopening up\n"))
            with open(report_file, "rb") as f:
                self.assertEqual(f.read(), out.replace(b"opening up\n", b""))

    def test_invalid_start_brings_nothing(self):
        frames = [start(5, T2004), delv(T2004), end(T2004), start(2, T2004 + 1), end(T2004 + 2)]
        _, out, _ = report(frames)
        self.assertEqual(out, b"opening up\nSTART Fri Feb 20 14:03:08.000 2004\n"
                              b". Version 1\n. File Version 2\n\n"
                              b"END Fri Feb 20 14:03:09.000 2004\n\n")

    def test_hide_options_and_inert_options(self):
        frames = [start(4), delv(T2004, mid=1), bounce(T2004, mid=2), end(T2004)]
        _, full, _ = report(frames)
        _, no_bounce, _ = report(frames, "-H")
        _, no_delv, _ = report(frames, "-D")
        self.assertEqual((full.count(b"DELIVERY "), full.count(b"BOUNCE ")), (1, 1))
        self.assertEqual((no_bounce.count(b"DELIVERY "), no_bounce.count(b"BOUNCE ")), (1, 0))
        self.assertEqual((no_delv.count(b"DELIVERY "), no_delv.count(b"BOUNCE ")), (0, 1))
        for out in (no_bounce, no_delv):
            self.assertTrue(out.startswith(b"opening up\nSTART "))
            self.assertTrue(out.endswith(b"END Fri Feb 20 14:03:07.000 2004\n\n"))
        for opts in (["-1"], ["-V", "3"], ["-m"], ["-v"]):
            self.assertEqual(report(frames, *opts)[1], full, opts)

    def test_log_without_records_writes_nothing(self):
        self.assertEqual(report([]), (0, b"", b""))


class Fields(unittest.TestCase):
    def test_raw_fields(self):
        frames = [
            start(4),
            raw_pickled("DELV", delv_tuple(sender=b"ab\0cd", domain=b"line\nend\xe9",
                                           code=b"\0", reply=b"r\\040",
                                           headers=[(b"N\0ame", b"v\xffl"), ("X", "")])),
            raw_pickled("BOUNCE", bounce_tuple(reason=b"\0\0why", errors=[b"e\0rr", "plain"])),
        ]
        _, out, _ = report(frames)
        # A NUL cuts the text; one blank stands in front per byte cut off.
        self.assertEqual(field_lines(out, b". From   "), [b"   ab", b""])
        self.assertIn(b". Domain line\nend\xe9\n", out)
        self.assertEqual(field_lines(out, b". Code   "), [b" ", b""])
        self.assertEqual(field_lines(out, b". Reply  "), [b"r\\040"])
        self.assertIn(b"\nCust Data: (2 elem)\n .. ", out)
        self.assertEqual(field_lines(out, b" .. "), [b"    N => v\xffl", b"X => ",
                                                     b"   e", b"plain"])
        self.assertEqual(field_lines(out, b". Reason "), [b"     "])

    def test_unset_from_keeps_label(self):
        _, out, _ = report([start(1), delv(T2004, sender="")])
        self.assertIn(b"\n. From   \n. Domain \n\n", out)

    def test_numbers(self):
        frames = [start(4),
                  delv(T2004, size=-2 ** 31, mid=-1, rcpts=[(-5, "a", -3)]),
                  bounce(T2004, size=-1, mid=-2 ** 31, rcpts=[(0, "b", 0)])]
        _, out, _ = report(frames)
        self.assertEqual(field_lines(out, b". Bytes  "), [b"2147483648", b"4294967295"])
        self.assertEqual(field_lines(out, b". Msg_Id "), [b"4294967295", b"2147483648"])
        self.assertEqual(field_lines(out, b" .. Rcpt_Id "), [b"-5", b"0"])
        self.assertEqual(field_lines(out, b" ..   Attempt_Number "), [b"-2", b"1"])

    def test_header_order_and_duplicates(self):
        headers = [("Z", "1"), ("A", "2"), ("Z", "1"), ("M", "")]
        _, out, _ = report([start(2), delv(T2004, headers=headers)])
        self.assertIn(b"\nCust Data: (4 elem)\n .. Z => 1\n .. A => 2\n .. Z => 1\n .. M => \n\n",
                      out)

    def test_address_escapes(self):
        cases = [
            (b"a b,\\\xe9\0z", b"a\\040b,\\134\\351\\000z"),
            (bytes(range(256)), escaped(bytes(range(256)))),
            (b"", b""),
            (b"()[]^_`{|}~", b"()[]^_`{|}~"),
            (b"'&%$#\"!\x7f\x80", b"\\047\\046\\045\\044\\043\\042\\041\\177\\200"),
            # 1280 bytes are shown whole, anything longer only its first 1279.
            (b"a" * 1279 + b" ", b"a" * 1279 + b"\\040"),
            (b"a" * 1279 + b"  ", b"a" * 1279),
            (b"\xe9" * 5000, b"\\351" * 1279),
        ]
        frames = [start(0)]
        for i, (address, _) in enumerate(cases):
            frames.append(raw_pickled("DELV", delv_tuple(version=0, rcpts=[(i, address, 0)])))
        _, out, _ = report(frames)
        self.assertEqual(field_lines(out, b" ..   Email "), [want for _, want in cases])
        self.assertEqual(escaped(b"a b,\\\xe9\0z"), cases[0][1])


if __name__ == "__main__":
    unittest.main()
