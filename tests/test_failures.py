"""Failures that must not pass for success: a report that cannot be written,
a log that opens but cannot be read, a report file or standard output that is
one of the logs, a payload over a limit of the decoder, and memory that runs
out. Every program, every case."""
import os
import pickle
import pty
import re
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import logfix  # noqa: E402
from logfix import T2004, LogDir, build_dir, delv, end, program, run, start  # noqa: E402

PROGRAMS = ["ruruzoz", "vudizoz", "viruderud"]
MiB = 1 << 20


def records(n, first=0):
    """n DELV frames, enough of them to fill the output buffer."""
    return [delv(T2004 + i, 1000 * i, inj_time=T2004 - i, size=i, mid=i,
                 ip=logfix.ip(10, 0, 0, i % 256), sender="sender%d" % i,
                 domain="d%d" % i, rcpts=[(i, "r%d@example.org" % i, 0)],
                 headers=[("Subject", "s%d" % i)], code="250", reply="ok")
            for i in range(first, first + n)]


def big_log(n=2000):
    return [start(4, T2004)] + records(n) + [end(T2004 + n)]


def run_to(name, args, stdout, env=None):
    """Runs a program with the given standard output; (status, stderr)."""
    status, _, err = run(name, args, stdout=stdout, env=env)
    return status, err


class WriteFailureTest(unittest.TestCase):
    """Every failed write ends the run with one line and status 1, and no
    further log is read (the directory behind the log would say so)."""

    def check(self, status, err, stream):
        self.assertEqual(status, 1, err)
        lines = err.decode().splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertRegex(lines[0], "^Error writing %s: .+$" % stream)

    def test_report_stream_that_fails(self):
        with LogDir() as d:
            log = d.log(big_log())
            for prog in PROGRAMS:
                with self.subTest(prog=prog, to="stdout /dev/full"):
                    with open("/dev/full", "wb") as full:
                        status, err = run_to(prog, [log, d.path], full)
                    self.check(status, err, "standard output")
                    self.assertIn(b"No space left on device", err)
                with self.subTest(prog=prog, to="-o /dev/full"):
                    status, out, err = run(prog, ["-o", "/dev/full", log, d.path])
                    self.check(status, err, "/dev/full")
                with self.subTest(prog=prog, to="closed stdout"):
                    status, err = run_to(prog, [log], logfix.CLOSED)
                    self.check(status, err, "standard output")
                with self.subTest(prog=prog, to="hung-up terminal (EIO)"):
                    master, slave = pty.openpty()
                    os.close(master)
                    try:
                        status, err = run_to(prog, [log], slave)
                    finally:
                        os.close(slave)
                    self.check(status, err, "standard output")
                    self.assertIn(b"Input/output error", err)

    def test_small_report_fails_at_the_final_flush(self):
        with LogDir() as d:
            log = d.log(logfix.sample_frames())
            for prog in PROGRAMS:
                with self.subTest(prog=prog):
                    status, out, err = run(prog, ["-o", "/dev/full", log])
                    self.check(status, err, "/dev/full")

    def test_standard_output_beside_the_report_file(self):
        # The version line, and viruderud's lines on standard output while
        # the report goes to a file.
        with LogDir() as d:
            log = d.log(logfix.sample_frames())
            with open("/dev/full", "wb") as full:
                status, err = run_to("viruderud", ["-o", d.file("r.txt"), log], full)
            self.check(status, err, "standard output")
            for prog in PROGRAMS:
                with self.subTest(prog=prog), open("/dev/full", "wb") as full:
                    status, err = run_to(prog, ["-version"], full)
                    self.check(status, err, "standard output")

    def test_closed_pipe_still_ends_quietly(self):
        with LogDir() as d:
            log = d.log(big_log())
            for prog in PROGRAMS:
                with self.subTest(prog=prog):
                    p = subprocess.Popen([program(prog), log], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
                    p.stdout.read(10)
                    p.stdout.close()
                    err = p.stderr.read()
                    p.stderr.close()
                    self.assertEqual(p.wait(), -13)
                    self.assertEqual(err, b"")


PRELOAD = os.path.join(build_dir(), "tests", "libfailing_read.so")


class ReadFailureTest(unittest.TestCase):
    """A log that fails to read ends the file loop as a vanished log does:
    what was read stays in the report, the later logs are skipped, the report
    is closed, status 1."""

    def test_directory_as_a_log(self):
        with LogDir() as d:
            good = d.log(logfix.sample_frames())
            later = d.log([start(4, T2004 + 99)] + records(3, 500))
            for prog in PROGRAMS:
                _, alone, _ = run(prog, [good])
                _, head_only, _ = run(prog, ["-H", "-D", os.devnull])
                for args, expected in (([d.path], head_only),
                                       ([good, d.path, later], alone)):
                    with self.subTest(prog=prog, args=len(args)):
                        status, out, err = run(prog, args)
                        self.assertEqual(status, 1)
                        self.assertEqual(err, b"Error reading %s\n" % d.path.encode())
                        self.assertEqual(out, expected)

    def test_read_error_in_the_middle_of_a_log(self):
        frames = big_log(20000)
        limit = 1 << 20
        kept, size = [], 0
        for f in frames:
            size += len(f)
            if size > limit:
                break
            kept.append(f)
        self.assertGreater(len(kept), 100)
        with LogDir() as d:
            log = d.log(frames, "bad.log")
            later = d.log(records(3, 90000))
            clean = d.log(kept)
            env = {"LD_PRELOAD": PRELOAD, "DEVU_FAIL_READ": "/bad.log",
                   "DEVU_FAIL_AFTER": str(limit)}
            for prog in PROGRAMS:
                with self.subTest(prog=prog):
                    _, expected, _ = run(prog, [clean])
                    with open(d.file("report"), "wb") as out:
                        status, err = run_to(prog, [log, later], out, env)
                    self.assertEqual(status, 1)
                    self.assertEqual(err, b"Error reading %s\n" % log.encode())
                    with open(d.file("report"), "rb") as f:
                        self.assertEqual(f.read(), expected)

    def test_cut_frame_at_the_end_is_no_read_error(self):
        with LogDir() as d:
            whole = logfix.sample_frames()
            log = d.log(whole[:-1] + [whole[-1][:9]])
            for prog in PROGRAMS:
                with self.subTest(prog=prog):
                    status, _, err = run(prog, [log])
                    self.assertEqual((status, err), (0, b""))


class ReportIsALogTest(unittest.TestCase):
    """A report file that is one of the logs, by any name, is refused before
    a byte of the log is lost."""

    def test_report_file_that_is_a_log(self):
        for prog in PROGRAMS:
            with LogDir() as d:
                data = b"".join(logfix.sample_frames())
                a = d.log(logfix.sample_frames(), "a.log")
                b = d.log(logfix.sample_frames(), "b.log")
                os.link(b, d.file("alias.log"))
                os.symlink(a, d.file("sym.log"))
                cases = [
                    (a, [a], a),
                    (d.file("alias.log"), [a, b], b),
                    (d.file("sym.log"), [b, a], a),
                    (os.path.join(d.path, ".", "a.log"), [b, a], a),
                ]
                for report, logs, named in cases:
                    with self.subTest(prog=prog, report=report, logs=logs):
                        status, out, err = run(prog, ["-o", report] + logs)
                        self.assertEqual(status, 1)
                        self.assertEqual(out, b"")
                        self.assertEqual(
                            err, b"Report file %s is the log file %s\n"
                            % (report.encode(), named.encode()))
                        for path in (a, b):
                            with open(path, "rb") as f:
                                self.assertEqual(f.read(), data)

    def test_standard_output_that_is_a_log(self):
        # As the shell opens it for 1<> (overwrites in place), >> and >
        # (emptied before the program starts; the refusal says why).
        cases = [("1<>", "r+b", []), (">>", "ab", []), (">", "wb", []),
                 (">> beside -o", "ab", ["-o", "report"])]
        data = b"".join(logfix.sample_frames())
        for prog in PROGRAMS:
            for shell, mode, options in cases:
                with self.subTest(prog=prog, stdout=shell), LogDir() as d:
                    a = d.log(logfix.sample_frames(), "a.log")
                    b = d.log(logfix.sample_frames(), "b.log")
                    options = [d.file(o) if o == "report" else o for o in options]
                    with open(b, mode) as out:
                        status, err = run_to(prog, options + [a, b], out)
                    self.assertEqual(status, 1)
                    self.assertEqual(err, b"Standard output is the log file %s\n" % b.encode())
                    for path, left in ((a, data), (b, b"" if mode == "wb" else data)):
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), left)

    def test_standard_output_to_another_file(self):
        with LogDir() as d:
            log = d.log(logfix.sample_frames())
            for prog in PROGRAMS:
                with self.subTest(prog=prog):
                    _, expected, _ = run(prog, [log])
                    with open(d.file("other.txt"), "wb") as out:
                        out.write(b"what a log held")
                    with open(d.file("other.txt"), "r+b") as out:
                        self.assertEqual(run_to(prog, [log], out), (0, b""))
                    with open(d.file("other.txt"), "rb") as f:
                        self.assertEqual(f.read()[:len(expected)], expected)

    def test_other_report_files_are_still_emptied(self):
        for prog in PROGRAMS:
            with self.subTest(prog=prog), LogDir() as d:
                log = d.log(logfix.sample_frames())
                report = d.file("report")
                with open(report, "wb") as f:
                    f.write(b"old contents that must go\n" * 100)
                status, out, _ = run(prog, ["-o", report, log])
                self.assertEqual(status, 0)
                _, expected, _ = run(prog, [log])
                with open(report, "rb") as f:
                    got = f.read()
                if prog == "viruderud":  # its "opening up" stays on stdout
                    expected = expected.replace(b"opening up\n", b"")
                self.assertEqual(got, expected)
                # A log refused at the read check leaves it created and empty.
                with open(report, "wb") as f:
                    f.write(b"old")
                status, _, err = run(prog, ["-o", report, log, d.file("missing")])
                self.assertEqual(status, 1)
                self.assertTrue(err.startswith(d.file("missing").encode() + b": "))
                self.assertEqual(os.path.getsize(report), 0)


def many_list_entries(proto):
    """A DELV of 4999 recipients and 5000 headers: within the list limit,
    over the decoder's 32,768 nodes. In protocol 1 the limit falls on the
    MARK of a header pair, with the pair before it on top of the stack."""
    obj = logfix.delv_tuple(inj_time=T2004, size=1, mid=5, sender="big", domain="d",
                            rcpts=[(i, "r%d" % i, 0) for i in range(4999)],
                            headers=[(i, "v%d" % i) for i in range(5000)])
    return logfix.frame("DELV", pickle.dumps(obj, protocol=proto), T2004 + 1)


class NodeLimitTest(unittest.TestCase):
    def test_payload_over_the_node_limit_is_dropped(self):
        around = logfix.sample_frames()
        for proto in (0, 1):
            with LogDir() as d:
                big = many_list_entries(proto)
                damaged = d.log(around[:2] + [big] + around[2:])
                clean = d.log(around)
                for prog in PROGRAMS:
                    for options in ([], ["-1"]) if prog == "ruruzoz" else ([],):
                        with self.subTest(proto=proto, prog=prog, options=options):
                            status, out, err = run(prog, options + [damaged])
                            self.assertEqual(status, 0, err[-500:])
                            _, expected, _ = run(prog, options + [clean])
                            self.assertEqual(out, expected)


# BINSTRING of 1,000,000 bytes; no pickler writes the DUPs that copy it.
BIG_STRING = b"T" + struct.pack("<i", 1000000) + b"x" * 1000000
COPY_PAYLOADS = [
    # DUP 30,000 times: a copy of the string each, 30 GB.
    ("string_dups", BIG_STRING + b"2" * 30000 + b"."),
    # The string, BINPUT 0, MARK, BINGET 0 16,000 times, LIST, DUP: one copy
    # of a list of 16 GB.
    ("list_dup", BIG_STRING + b"q\x00(" + b"h\x00" * 16000 + b"l2."),
]


class MemoryBoundTest(unittest.TestCase):
    """A payload of about 1 MB whose copies would take gigabytes breaks a
    limit: its frame is dropped, the records around it stay, status 0, all
    in a 1 GiB address space."""

    def test_copies_that_multiply_are_dropped(self):
        if logfix.sanitized():
            self.skipTest("the address sanitizer reserves more address space than 1 GiB")
        around = logfix.sample_frames()
        with LogDir() as d:
            clean = d.log(around)
            for name, payload in COPY_PAYLOADS:
                log = d.log(around[:2] + [logfix.frame("DELV", payload, T2004)] + around[2:])
                for prog in PROGRAMS:
                    with self.subTest(payload=name, prog=prog):
                        status, out, err = run(prog, [log], address_space=1 << 30)
                        self.assertEqual((status, err), (0, b""))
                        self.assertEqual(out, run(prog, [clean])[1])

    def test_bound_is_the_same_wherever_the_frame_stands(self):
        # A DELV whose tuple ends with a string of S bytes and 63 DUPs of it:
        # 64 copies of S bytes and their NULs, past the bound from S = 1 MiB.
        fields = dict(inj_time=T2004, size=7, mid=9, sender="big", domain="d")
        plain = pickle.dumps(logfix.delv_tuple(**fields), protocol=1)
        self.assertEqual(plain[-4:-2], b"tq")  # TUPLE, BINPUT, STOP

        def copies(size):
            string = b"T" + struct.pack("<i", size) + b"x" * size
            return logfix.frame("DELV", plain[:-4] + string + b"2" * 63 + b"t.", T2004 + 5)

        small = delv(T2004 + 1, mid=1, sender="a")
        same = logfix.frame("DELV", plain, T2004 + 5)
        for size, kept in ((MiB - 1, True), (MiB, False)):
            with LogDir() as d:
                for where, before in (("first", []), ("after a record", [small])):
                    head = [start(4, T2004)] + before
                    log = d.log(head + [copies(size), end(T2004 + 9)])
                    clean = d.log(head + ([same] if kept else []) + [end(T2004 + 9)])
                    for prog in PROGRAMS:
                        with self.subTest(size=size, where=where, prog=prog):
                            status, out, err = run(prog, [log])
                            self.assertEqual((status, err), (0, b""))
                            self.assertEqual(out, run(prog, [clean])[1])


ALLOC_PRELOAD = os.path.join(build_dir(), "tests", "libfailing_alloc.so")

# The frame where memory runs out, what fails, the size from which
# allocations fail, how many of those succeed first, and the programs.
OUT_OF_MEMORY_CASES = [
    ("decoder: a header value of 2.5 MB",
     delv(T2004 + 2, mid=2, sender="b", headers=[("Big", "v" * 2500000)]), MiB, 0, PROGRAMS),
    ("record: a list of 5000 recipients",
     delv(T2004 + 2, mid=2, sender="b", rcpts=[(i, "r%d" % i, 0) for i in range(5000)]),
     100000, 0, PROGRAMS),
    # The decoder's copy of the sender succeeds, the kept record's fails.
    ("kept record: its copy of a sender of 600 KB",
     delv(T2004 + 2, mid=2, sender="s" * 600000), 512 << 10, 1, ["devu_probe"]),
]


class OutOfMemoryTest(unittest.TestCase):
    """An allocation that fails while a log is read ends the reading as a
    read error does, with the system's reason: the records before it stay in
    the report, the later logs are skipped, the report is closed, status 1."""

    def test_failed_allocation_stops_the_reading(self):
        frames = [start(4, T2004), delv(T2004 + 1, mid=1, sender="a", headers=[("S", "x")]),
                  None, delv(T2004 + 3, mid=3, sender="c"), end(T2004 + 4)]
        for name, bad, fail_from, skip, progs in OUT_OF_MEMORY_CASES:
            frames[2] = bad
            keep = {"PROBE_KEEP": "1"} if progs == ["devu_probe"] else {}
            # A hook that keeps its record has written it before the copy.
            reported = 3 if keep else 2
            if logfix.sanitized():
                # Its allocator is its own; it can refuse only by the MiB.
                if skip or fail_from % MiB:
                    continue
                fail = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                        ":allocator_may_return_null=1:max_allocation_size_mb=%d"
                        % (fail_from // MiB)}
            else:
                fail = {"LD_PRELOAD": ALLOC_PRELOAD, "DEVU_FAIL_ALLOC": str(fail_from),
                        "DEVU_FAIL_ALLOC_SKIP": str(skip)}
            with LogDir() as d:
                log = d.log(frames, "log")
                later = d.log(records(3, 500), "later")
                clean = d.log(frames[:reported], "clean")
                for prog in progs:
                    with self.subTest(case=name, prog=prog):
                        status, out, err = run(prog, [log, later], env=dict(fail, **keep))
                        # The sanitizer says when it refuses.
                        err = re.sub(rb"==\d+==WARNING: AddressSanitizer failed to allocate .*\n",
                                     b"", err)
                        self.assertEqual(err, b"Error reading %s: Cannot allocate memory\n"
                                         % log.encode())
                        self.assertEqual(status, 1)
                        self.assertEqual(out, run(prog, [clean], env=keep)[1])
                        # Without the failure the same log reads to its end.
                        self.assertEqual(run(prog, [log], env=keep)[0], 0)

    def test_each_allocation_failing_in_turn(self):
        """A run whose Nth allocation fails, for every N of the clean run:
        before the first log as well as during the reading, it ends with the
        clean report and status 0, or with status 1 and one line that gives
        the system's reason, never with a signal."""
        if logfix.sanitized():
            self.skipTest("the sanitizer's allocator is its own")
        with LogDir() as d:
            a = d.log(logfix.sample_frames(), "a")
            b = d.log(logfix.sample_frames()[1:], "b")
            counted = d.file("calls")
            report, earlier = d.file("report"), d.file("earlier")

            def outcome(prog, args, env):
                """Status, standard error, and what the run wrote to standard
                output and to the report file, which it then removes."""
                status, out, err = run(prog, args, env=dict(env, LD_PRELOAD=ALLOC_PRELOAD))
                written = None
                if os.path.exists(report):
                    with open(report, "rb") as f:
                        written = f.read()
                    os.unlink(report)
                return status, err, (out, written)

            for prog in PROGRAMS:
                for logs in ([a], [a, b]):
                    for options in ([], ["-o", report], ["-o", earlier, "-o", report]):
                        args = options + logs
                        status, err, clean = outcome(prog, args, {"DEVU_COUNT_CALLS": counted})
                        self.assertEqual((status, err), (0, b""))
                        with open(counted) as f:
                            calls = int(f.read())
                        for n in range(1, calls + 1):
                            with self.subTest(prog=prog, args=args, call=n):
                                status, err, written = outcome(prog, args,
                                                               {"DEVU_FAIL_CALL": str(n)})
                                if status == 0:
                                    self.assertEqual((err, written), (b"", clean))
                                else:
                                    self.assertEqual(status, 1)
                                    self.assertRegex(
                                        err, rb"\A[^\n]+: Cannot allocate memory\n\Z")


if __name__ == "__main__":
    unittest.main()
