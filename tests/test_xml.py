"""End-to-end tests of vudizoz, the XML report: the document, its elements by
log version, the value encoding, -B and -D/-H."""
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from logfix import (LogDir, T2004, bounce, bounce_tuple, delv, delv_tuple,  # noqa: E402
                    ip, raw_pickled, run, sample_frames, start)
from xml_fix import (HEAD, TAIL, WORD_END, WORD_START, body, decode_word,  # noqa: E402
                     vudizoz)

TS = b"Fri Feb 20 14:03:07.123 2004"

SAMPLE = b"""<!-- start record Fri Feb 20 14:03:07.123 2004 ver 1 f_ver 4 -->
  <success mid="77" bytes="2048" ip="10.1.2.3"
      from="sender1"
      del_time="Fri Feb 20 14:03:07.123 2004"
      inj_time="Fri Feb 20 14:02:59.005 2004"
      source_ip="10.0.0.9"
      code="250"
      reply="ok done">

     <rcpt rid="17" to="rcpt1" attempts="1" />
     <rcpt rid="18" to="rcpt2" attempts="3" />
     <customer_data>
        <header name="Subject" value="Hi"/>
        <header name="From" value="x"/>
     </customer_data>
  </success>
  <bounce mid="78" bytes="900" ip="10.1.2.4" code="550"
      from="sender2"
      del_time="Fri Feb 20 14:03:12.250 2004"
      inj_time="Fri Feb 20 14:02:07.001 2004"
      source_ip="10.0.0.9"
      error="550 5.1.1 user unknown" reason="mailbox unavailable">

     <rcpt rid="19" to="nobody@example.org" attempts="1" />
     <customer_data>
        <header name="Subject" value="Report"/>
     </customer_data>
  </bounce>
<!-- end record Fri Feb 20 14:03:17.000 2004 -->
"""

def swap_times(doc):
    """doc with the values of every del_time/inj_time pair traded."""
    return re.sub(rb'del_time="([^"]*)"\n      inj_time="([^"]*)"',
                  rb'del_time="\2"\n      inj_time="\1"', doc)


def from_attrs(doc):
    """The raw from attribute of every element, in order."""
    return re.findall(rb'\n      from="(.*?)"\n      del_time=', doc, re.S)


class Document(unittest.TestCase):

    def test_empty_log_writes_four_lines(self):
        status, out, err = vudizoz([[]])
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, HEAD + TAIL)
        self.assertEqual(out.count(b"\n"), 4)

    def test_root_version_from_options_start_comment_keeps_1(self):
        for args, version in [((), b"2"), (("-1",), b"1"), (("-V", "7"), b"7"),
                              (("-V", "x"), b"0"), (("-V", "-3"), b"-3"),
                              (("-1", "-V", "5"), b"5"), (("-V", "5", "-1"), b"1")]:
            with self.subTest(args=args):
                status, out, _ = vudizoz([[start(3, T2004, 123456)]], args)
                self.assertEqual(status, 0)
                self.assertEqual(out, HEAD.replace(b'version="2"', b'version="' + version + b'"')
                                 + b"<!-- start record " + TS + b" ver 1 f_ver 3 -->\n" + TAIL)

    def test_sample_log_in_two_zones(self):
        for tz, text in [("UTC", SAMPLE), ("Europe/Berlin", SAMPLE.replace(b" 14:0", b" 15:0"))]:
            with self.subTest(tz=tz):
                status, out, err = vudizoz([sample_frames()], tz=tz)
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, HEAD + text + TAIL)

    def test_back_compat_trades_the_two_times_only(self):
        status, out, _ = vudizoz([sample_frames()], ["-B"])
        self.assertEqual(status, 0)
        self.assertEqual(out, HEAD + swap_times(SAMPLE) + TAIL)
        self.assertNotEqual(swap_times(SAMPLE), SAMPLE)

    def test_hiding_deliveries_bounces_or_both(self):
        for args, n_success, n_bounce in [((), 1, 1), (("-D",), 0, 1), (("-H",), 1, 0),
                                          (("-D", "-H"), 0, 0), (("-DHB",), 0, 0)]:
            with self.subTest(args=args):
                status, out, _ = vudizoz([sample_frames()], args)
                self.assertEqual(status, 0)
                self.assertEqual(out.count(b"<success "), n_success)
                self.assertEqual(out.count(b"<bounce "), n_bounce)
                self.assertEqual(out.count(b"<!-- start record "), 1)
                self.assertEqual(out.count(b"<!-- end record "), 1)

    def test_report_to_file(self):
        with LogDir() as d:
            status, out, _ = run("vudizoz", ["-o", d.file("r.xml"), d.log(sample_frames())])
            with open(d.file("r.xml"), "rb") as f:
                self.assertEqual((status, out, f.read()), (0, b"", HEAD + SAMPLE + TAIL))

    def test_version_governs_each_record_across_files(self):
        rcpt = [(1, "a", 0)]
        logs = [[start(2), delv(version=2, domain="dom", rcpts=rcpt)],
                [start(4), delv(version=4, domain="dom", rcpts=rcpt, source_ip=ip(1, 2, 3, 4))],
                [delv(version=4, domain="dom", rcpts=rcpt)]]
        _, out, _ = vudizoz(logs)
        self.assertEqual(re.findall(rb'to="([^"]*)"', out), [b"a@dom", b"a", b"a"])
        self.assertEqual(re.findall(rb'source_ip="([^"]*)"', out), [b"1.2.3.4", b"0.0.0.0"])


def success_text(v, to):
    return (b'  <success mid="5" bytes="10" ip="255.255.255.255"\n'
            b'      from="s"\n'
            b'      del_time="' + TS + b'"\n'
            b'      inj_time="Thu Jan 01 00:00:00.000 1970"'
            + (b'\n      source_ip="192.168.0.1"\n      code="c&lt;"\n'
               b'      reply="r">\n' if v > 3 else b">\n")
            + b'\n     <rcpt rid="1" to="' + to + b'" attempts="1" />\n'
            + b'  </success>\n')


def bounce_text(v):
    return (b'  <bounce mid="6" bytes="-1" ip="0.0.0.0" code="550"\n'
            b'      from="s"\n'
            b'      del_time="' + TS + b'"\n'
            b'      inj_time="Thu Jan 01 00:00:00.000 1970"\n'
            + (b'      source_ip="192.168.0.1"\n' if v > 3 else b"")
            + b'      error="e" reason="' + (b"r" if v > 0 else b"") + b'">\n'
            b'\n     <rcpt rid="2" to="b" attempts="2" />\n'
            b'  </bounce>\n')


class Elements(unittest.TestCase):

    def test_elements_by_log_version(self):
        for v in range(5):
            with self.subTest(version=v):
                frames = [start(v),
                          delv(T2004, 123456, version=v, size=10, mid=5, ip=ip(255, 255, 255, 255),
                               sender="s", domain="dom", rcpts=[(1, "a", 0)],
                               source_ip=ip(192, 168, 0, 1), code="c<", reply="r"),
                          bounce(T2004, 123456, version=v, size=-1, mid=6, sender="s",
                                 reason="r", code="550", errors=["e"], rcpts=[(2, "b", 1)],
                                 source_ip=ip(192, 168, 0, 1))]
                _, out, _ = vudizoz([frames])
                to = b"a@dom" if v <= 2 else b"a"
                self.assertEqual(body(self, out).split(b"-->\n", 1)[1],
                                 success_text(v, to) + bounce_text(v))

    def test_no_recipients_no_headers_no_errors(self):
        frames = [start(3), delv(T2004, 123456, version=3),
                  bounce(T2004, 123456, version=3)]
        _, out, _ = vudizoz([frames])
        zero = b"Thu Jan 01 00:00:00.000 1970"
        self.assertEqual(body(self, out).split(b"-->\n", 1)[1],
                         b'  <success mid="0" bytes="0" ip="0.0.0.0"\n      from=""\n'
                         b'      del_time="' + TS + b'"\n      inj_time="' + zero + b'">\n'
                         b'  </success>\n'
                         b'  <bounce mid="0" bytes="0" ip="0.0.0.0" code=""\n      from=""\n'
                         b'      del_time="' + TS + b'"\n      inj_time="' + zero + b'"\n'
                         b'      error="" reason="">\n'
                         b'  </bounce>\n')

    def test_error_lists(self):
        cases = [([], b""), (["only one"], b"only one"),
                 (["a<", "b", "c"], b"[a&lt;, b, c]"),
                 ([b"x\x01", "y"], b"[" + WORD_START + b"eAE=" + WORD_END + b", y]")]
        frames = [start(4)] + [raw_pickled("BOUNCE", bounce_tuple(errors=e)) for e, _ in cases]
        _, out, _ = vudizoz([frames])
        self.assertEqual(re.findall(rb'error="(.*)" reason=', out), [x for _, x in cases])

    def test_headers_in_record_order_one_line_each(self):
        headers = [("Z", "1"), ("", "empty name"), ("A", ""), ("Q\"", "a&b"), (b"\xe9", "v")]
        _, out, _ = vudizoz([[start(4), raw_pickled("DELV", delv_tuple(headers=headers)),
                              raw_pickled("BOUNCE", bounce_tuple(headers=headers[:1]))]])
        block = (b'     <customer_data>\n'
                 b'        <header name="Z" value="1"/>\n'
                 b'        <header name="" value="empty name"/>\n'
                 b'        <header name="A" value=""/>\n'
                 b'        <header name="Q&quot;" value="a&amp;b"/>\n'
                 b'        <header name="=?ascii?B?6Q==?=" value="v"/>\n'
                 b'     </customer_data>\n  </success>\n')
        self.assertIn(b'reply="">\n' + block, out)
        self.assertIn(b'reason="">\n     <customer_data>\n'
                      b'        <header name="Z" value="1"/>\n'
                      b'     </customer_data>\n  </bounce>\n', out)

    def test_recipient_address_joins_domain_in_old_logs(self):
        cases = [("a", "dom", b"a@dom"), ("", "dom", b"@dom"), ("a", "", b"a"),
                 ("a&b", 'x"y', b"a&amp;b@x&quot;y"),
                 (b"\xe9", "dom", b"\xe9@dom"), ("a", b"d\x01", b"a@d\x01"),
                 ("a", b"\x00", b"a@\x00")]
        frames = [start(1)] + [raw_pickled("DELV", delv_tuple(version=1, domain=d, rcpts=[(9, a, 4)]))
                               for a, d, _ in cases]
        _, out, _ = vudizoz([frames])
        got = re.findall(rb'\n     <rcpt rid="9" to="([^"]*)" attempts="5" />\n', out)
        self.assertEqual(len(got), len(cases))
        for (a, d, want), text in zip(cases, got):
            with self.subTest(address=a, domain=d):
                if any(c >= 0x7f or (c < 0x20 and c not in b"\t\n\r") for c in want):
                    self.assertEqual(decode_word(text), want)
                else:
                    self.assertEqual(text, want)


def printable(c):
    return c in (9, 10, 13) or 0x20 <= c <= 0x7e


class Encoding(unittest.TestCase):

    def test_value_table(self):
        cases = [(b"", b""), (b"<a>", b"&lt;a&gt;"), (b'&"', b"&amp;&quot;"),
                 (b"it's\ta\nb\rc", b"it's\ta\nb\rc"),
                 (bytes(range(0x20, 0x7f)),
                  bytes(range(0x20, 0x7f)).replace(b"&", b"&amp;").replace(b'"', b"&quot;")
                  .replace(b"<", b"&lt;").replace(b">", b"&gt;")),
                 # One bad byte anywhere: the whole value is one word.
                 (b"\x00abc", None), (b"ab\x1bcd", None), (b"a&<\"b\x7f", None),
                 (b"abcd\xe9", None), (b"\x80", None), (b"\xff\xfe", None),
                 (b"\x0b\x0c\x0e\x1f", None), (b"caf\xc3\xa9 latte", None)]
        frames = [start(3)] + [raw_pickled("DELV", delv_tuple(version=3, sender=v)) for v, _ in cases]
        _, out, _ = vudizoz([frames])
        got = from_attrs(out)
        self.assertEqual(len(got), len(cases))
        for (value, want), text in zip(cases, got):
            with self.subTest(value=value):
                if want is not None:
                    self.assertEqual(text, want)
                else:
                    self.assertEqual(decode_word(text), value)
        self.assertEqual(len(got[2]), 11)

    def test_every_byte_value_and_padding(self):
        # "ab" and one byte c: a word exactly when c is outside the set.
        values = [b"ab" + bytes([c]) for c in range(256)]
        _, out, _ = vudizoz([[start(4), raw_pickled("DELV", delv_tuple(
            headers=[(b"h", v) for v in values]))]])
        got = re.findall(rb'<header name="h" value="(.*?)"/>\n', out, re.S)
        self.assertEqual(len(got), 256)
        entity = {ord("&"): b"&amp;", ord("<"): b"&lt;", ord(">"): b"&gt;", ord('"'): b"&quot;"}
        for c, text in enumerate(got):
            with self.subTest(byte=c):
                if printable(c):
                    self.assertEqual(text, b"ab" + entity.get(c, bytes([c])))
                else:
                    self.assertEqual(decode_word(text), values[c])

    def test_padding_by_length_modulo_three(self):
        values = [b"\x01", b"\x01a", b"\x01ab", b"\x01abc", b"\x01abcd", b"\x01abcde"]
        frames = [start(3)] + [raw_pickled("DELV", delv_tuple(version=3, sender=v)) for v in values]
        _, out, _ = vudizoz([frames])
        got = from_attrs(out)
        for value, text in zip(values, got):
            with self.subTest(value=value):
                self.assertEqual(decode_word(text), value)
                pad = {0: b"", 1: b"==", 2: b"="}[len(value) % 3]
                self.assertTrue(text.endswith(pad + WORD_END))
                self.assertFalse(text[:-len(WORD_END) - len(pad)].endswith(b"="))
        self.assertEqual(len(got), len(values))

    def test_long_values_cut_at_a_whole_piece(self):
        limit = 2999999
        b64_limit = 2249988
        quotes = '"' * 499999 + "abcd" + '"' + "z"
        amps = b"&" * 599999 + b"abcd" + b"\x01"
        word_exact = b"\x01" + b"a" * (b64_limit - 1)
        word_long = b"a" * 2500000 + b"\xe9"
        frames = [start(3)] + [raw_pickled("DELV", delv_tuple(version=3, sender=v))
                               for v in (quotes, amps, word_exact, word_long)]
        _, out, _ = vudizoz([frames])
        got = from_attrs(out)
        self.assertEqual(len(got), 4)
        # Cut before the quote that would not fit whole; 'z' would, but the
        # encoding has ended.
        self.assertEqual(got[0], b"&quot;" * 499999 + b"abcd")
        # Exactly full: the bad byte after the cut is never looked at.
        self.assertEqual(got[1], b"&amp;" * 599999 + b"abcd")
        self.assertEqual(len(got[1]), limit)
        self.assertEqual(decode_word(got[2]), word_exact)
        # A word too long for a buffer keeps whole groups of three bytes.
        self.assertEqual(decode_word(got[3]), word_long[:b64_limit])
        self.assertLess(len(got[3]), 3000000)

    def test_joined_address_beyond_one_buffer(self):
        # Address and domain are the same pickled string (a memo reference),
        # so the joined text can outgrow one payload and one scratch buffer.
        fits = "a" * 1499999
        over = "b" * 1500000
        raw = b"\xe9" * 1500000
        frames = [start(2)] + [raw_pickled("DELV", delv_tuple(version=2, domain=s, rcpts=[(1, s, 0)]))
                               for s in (fits, over, raw)]
        _, out, _ = vudizoz([frames])
        got = [r.get("to") for r in ET.fromstring(out).iter("rcpt")]
        self.assertEqual(len(got), 3)
        self.assertEqual(got[0], fits + "@" + fits)
        self.assertEqual(len(got[0]), 2999999)
        self.assertEqual(got[1], (over + "@" + over)[:2999999])
        joined = raw + b"@" + raw
        self.assertEqual(decode_word(got[2].encode("ascii")), joined[:2249988])


if __name__ == "__main__":
    unittest.main()
