"""End-to-end tests that the three report programs share: the usage text,
the version line and the dates of the records, one table for all three."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logfix import T2004, LogDir, bounce, delv, end, run, start  # noqa: E402
from csv_fix import lines  # noqa: E402
from xml_fix import assert_well_formed  # noqa: E402

PROGRAMS = ["ruruzoz", "vudizoz", "viruderud"]

USAGE = {
    "ruruzoz": (b"Usage: ruruzoz [ options ] log0 log1 ...\n"
                b"     -o               output file\n"
                b"     -H               don't display hard bounce messages\n"
                b"     -D               don't display delivery messages\n"
                b"     -V n             use output version n\n"
                b"     -1               use output version 1\n"
                b"     -m               output microsoft styled csv\n"
                b"     -v               more verbose output\n"
                b"     -version         version information\n"
                b"     -B               backwards compatability\n"
                b"     -h               this message\n"),
    "vudizoz": (b"Usage: vudizoz [ options ] log0 log1 ...\n"
                b"     -o               output file\n"
                b"     -H               don't display hard bounce messages\n"
                b"     -D               don't display delivery messages\n"
                b"     -B               backwards compatability\n"
                b"     -version         version information\n"
                b"     -h               this message\n"),
    "viruderud": (b"Usage: viruderud [ options ] log0 log1 ...\n"
                  b"     -o               output file\n"
                  b"     -H               don't display hard bounce messages\n"
                  b"     -D               don't display delivery messages\n"
                  b"     -version         version information\n"
                  b"     -B               backwards compatability\n"
                  b"     -h               this message\n"),
}

# (arguments, True for the usage text alone, False for it after a
# diagnostic); LOG and MISSING stand for a log and a path that is none.
USAGE_CASES = [
    (["-h"], True), ([], True), (["-h", "LOG"], True), (["-v"], True), (["-B"], True),
    (["-x", "LOG"], False), (["-V"], False), (["-o"], False), (["MISSING"], False),
]


class CommandLine(unittest.TestCase):
    def test_usage_text_and_status(self):
        with LogDir() as d:
            names = {"LOG": d.log([start(1)]), "MISSING": d.file("missing")}
            for prog in PROGRAMS:
                for args, alone in USAGE_CASES:
                    args = [names.get(a, a) for a in args]
                    with self.subTest(prog=prog, args=args):
                        status, out, err = run(prog, args)
                        self.assertEqual((status, out), (1, b""))
                        if alone:
                            self.assertEqual(err, USAGE[prog])
                        else:
                            # getopt's or the reader's own message first
                            self.assertTrue(err.endswith(USAGE[prog]), err)
                            self.assertGreater(len(err), len(USAGE[prog]))

    def test_version_line(self):
        for prog in PROGRAMS:
            for args in (["-version"], ["-version", "-x"]):
                with self.subTest(prog=prog, args=args):
                    line = b"\n\t" + prog.encode() + b" version  QUORVANE_1_4  \t\n\n"
                    self.assertEqual(run(prog, args), (0, line, b""))


SUMMER = 1088683200  # 1 July 2004 12:00 UTC

# (zone, frames, the dates their records show: the log time, then the
# injection time of a DELV or BOUNCE). Dates are in the form of the XML and
# text reports; the CSV report writes the same date as DD-Mon-YYYY HH:MM:SS
# and the milliseconds text after a comma. Every START is of version 2, every
# record tuple too.
DATE_CASES = [
    ("UTC", [start(2, T2004, us) for us in (0, 999, 1500, 5000, 123456, 999999, 1000000)],
     ["Fri Feb 20 14:03:07.000 2004", "Fri Feb 20 14:03:07.000 2004",
      "Fri Feb 20 14:03:07.001 2004", "Fri Feb 20 14:03:07.005 2004",
      "Fri Feb 20 14:03:07.123 2004", "Fri Feb 20 14:03:07.999 2004",
      "Fri Feb 20 14:03:07.1000 2004"]),
    # A negative milliseconds value keeps its sign.
    ("UTC", [start(2), delv(version=2, inj_time=T2004, inj_ms=-5000)],
     ["Thu Jan 01 00:00:00.000 1970",
      "Thu Jan 01 00:00:00.000 1970", "Fri Feb 20 14:03:07.-05 2004"]),
    # Frame words are unsigned, injection times signed.
    ("UTC", [start(2, 2 ** 31), end(2 ** 32 - 1),
             delv(2 ** 31 + 1, version=2, inj_time=-1),
             bounce(2 ** 32 - 1, version=2, inj_time=-2 ** 31),
             delv(1 << 31, 0, version=2, inj_time=-1, inj_ms=0)],
     ["Tue Jan 19 03:14:08.000 2038", "Sun Feb 07 06:28:15.000 2106",
      "Tue Jan 19 03:14:09.000 2038", "Wed Dec 31 23:59:59.000 1969",
      "Sun Feb 07 06:28:15.000 2106", "Fri Dec 13 20:45:52.000 1901",
      "Tue Jan 19 03:14:08.000 2038", "Wed Dec 31 23:59:59.000 1969"]),
    ("UTC", [start(2), delv(SUMMER, 999999, version=2, inj_time=-1, inj_ms=1000),
             delv(1 << 31, 0, version=2, inj_time=T2004, inj_ms=0)],
     ["Thu Jan 01 00:00:00.000 1970", "Thu Jul 01 12:00:00.999 2004", "Wed Dec 31 23:59:59.001 1969",
      "Tue Jan 19 03:14:08.000 2038", "Fri Feb 20 14:03:07.000 2004"]),
    # Winter is one hour ahead of UTC, summer two.
    ("Europe/Berlin", [start(2, T2004), end(SUMMER), start(2, T2004, 123456),
                       end(1090000000, 999999)],
     ["Fri Feb 20 15:03:07.000 2004", "Thu Jul 01 14:00:00.000 2004",
      "Fri Feb 20 15:03:07.123 2004", "Fri Jul 16 19:46:40.999 2004"]),
    ("Europe/Berlin", [start(2), delv(SUMMER, 999999, version=2, inj_time=-1, inj_ms=1000),
                       delv(1 << 31, 0, version=2, inj_time=T2004, inj_ms=0)],
     ["Thu Jan 01 01:00:00.000 1970", "Thu Jul 01 14:00:00.999 2004", "Thu Jan 01 00:59:59.001 1970",
      "Tue Jan 19 04:14:08.000 2038", "Fri Feb 20 15:03:07.000 2004"]),
]

KIND = {b"<<": "START", b">>": "END", b"MD": "DELV", b"HB": "BOUNCE"}

# Where the XML and text reports write each date of a record.
LABELS = {
    "vudizoz": {"START": [b"<!-- start record "], "END": [b"<!-- end record "],
                "DELV": [b'del_time="', b'inj_time="'],
                "BOUNCE": [b'del_time="', b'inj_time="']},
    "viruderud": {"START": [b"START "], "END": [b"END "],
                  "DELV": [b"DELIVERY ", b". Time   "], "BOUNCE": [b"BOUNCE ", b". Time   "]},
}
LONG_DATE = rb"[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d\.-?\d+ \d{4}"

# The whole CSV line of each record, its dates filled in.
CSV_LINE = {"START": "START,%s,2,2", "END": "END,%s",
            "DELV": "DELV,%s,%s,0,0,0.0.0.0,,,Cust,0",
            "BOUNCE": "BOUNCE,%s,%s,0,0,0.0.0.0,,,,Cust,0,Errors,0"}


def csv_date(text):
    """A date of the table in the CSV report's form."""
    _, month, day, clock, year = text.split(" ")
    hms, ms = clock.split(".", 1)
    return "%s-%s-%s %s,%s" % (day, month, year, hms, ms)


def expected(frames, dates):
    """(kind, its dates) for each record of frames."""
    out, rest = [], list(dates)
    for f in frames:
        kind = KIND[f[:2]]
        n = 1 if kind in ("START", "END") else 2
        out.append((kind, rest[:n]))
        rest = rest[n:]
    assert not rest
    return out


class Dates(unittest.TestCase):
    maxDiff = None

    def test_dates_in_every_report(self):
        for tz, frames, dates in DATE_CASES:
            records = expected(frames, dates)
            for prog in PROGRAMS:
                with self.subTest(prog=prog, tz=tz, first=dates[0]):
                    status, out, err = run(prog, [], tz, logs=[frames])
                    self.assertEqual((status, err), (0, b""))
                    if prog == "ruruzoz":
                        self.assertEqual(lines(out), [CSV_LINE[k] % tuple(map(csv_date, d))
                                                      for k, d in records])
                        continue
                    if prog == "vudizoz":
                        assert_well_formed(out)
                    labels = LABELS[prog]
                    pattern = (b"(" + b"|".join(re.escape(l) for ls in labels.values()
                                                for l in ls)
                               + b")(" + LONG_DATE + b")")
                    want = [(label, d.encode()) for k, ds in records
                            for label, d in zip(labels[k], ds)]
                    self.assertEqual(re.findall(pattern, out), want)


if __name__ == "__main__":
    unittest.main()
