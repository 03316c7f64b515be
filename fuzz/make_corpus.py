"""Seed corpora from the test suite's fixture logs.

Runs the end-to-end tests with logfix's log writer and the program runs
recorded: every run of a program becomes a seed of that program's log target
(the option byte, then its logs joined by the separator that the target
splits on), and every payload of those logs a seed of the decoder target.
With --merge FUZZ_BUILD_DIR the seeds are cut down to those that add
coverage, through each target's own -merge.

    python3 fuzz/make_corpus.py [--merge build/fuzz/fuzz]
"""
import argparse
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")
sys.path.insert(0, TESTS)
import logfix  # noqa: E402

SEPARATOR = b"@@next@@"
MAX_SEED = 1 << 16
TARGETS = {
    "ruruzoz": ["fuzz_log_csv"],
    "vudizoz": ["fuzz_log_xml"],
    "viruderud": ["fuzz_log_ascii"],
    "devu_probe": ["fuzz_log_csv", "fuzz_log_xml", "fuzz_log_ascii"],
}
# Bits 5 to 7 of the option byte, by output version (as fuzz_log.cpp reads it).
VERSION_BITS = {2: 0, 1: 1, 0: 2, 3: 3, 4: 4, -1: 5, 7: 6}

logs = {}
seeds = {t: set() for t in ["fuzz_decoder"] + TARGETS["devu_probe"]}


def option_byte(args):
    """The option byte for a command line, and the log paths it names; None
    for a command line that reads no log."""
    b, version, i = 0, 2, 0
    while i < len(args) and args[i].startswith("-") and args[i] != "-":
        if args[i].startswith("-version"):
            return None
        letters, i = args[i][1:], i + 1
        for k, c in enumerate(letters):
            if c in "oV":
                value = letters[k + 1:] or (args[i] if i < len(args) else "")
                if not letters[k + 1:]:
                    i += 1
                if c == "V":
                    version = int(value) if value.lstrip("-").isdigit() else 0
                break
            b |= {"H": 1, "D": 2, "v": 4, "m": 8, "B": 16}.get(c, 0)
            if c == "1":
                version = 1
    b |= VERSION_BITS.get(version, 0) << 5
    return b, args[i:]


def payloads(data):
    while len(data) >= 14:
        n = struct.unpack(">I", data[2:6])[0]
        if n > len(data) - 14:
            return
        yield data[14:14 + n]
        data = data[14 + n:]


def record_run(cmd):
    prog = os.path.basename(str(cmd[0]))
    if prog not in TARGETS:
        return
    parsed = option_byte([str(a) for a in cmd[1:]])
    if not parsed:
        return
    b, paths = parsed
    data = [logs[p] for p in paths if p in logs]
    if not data:
        return
    seed = bytes([b]) + SEPARATOR.join(data)
    if len(seed) <= MAX_SEED:
        for t in TARGETS[prog]:
            seeds[t].add(seed)
    for log in data:
        for p in payloads(log):
            if len(p) <= MAX_SEED:
                seeds["fuzz_decoder"].add(p)


def install_recorders():
    write_log = logfix.write_log

    def recording_write_log(path, frames):
        logs[path] = b"".join(frames)
        return write_log(path, frames)

    real_run = subprocess.run

    def recording_run(cmd, *a, **kw):
        if isinstance(cmd, (list, tuple)) and cmd:
            record_run(cmd)
        return real_run(cmd, *a, **kw)

    logfix.write_log = recording_write_log
    subprocess.run = recording_run


def run_suite():
    loader = unittest.defaultTestLoader
    suite = loader.discover(TESTS, pattern="test_*.py", top_level_dir=TESTS)
    result = unittest.TextTestRunner(stream=io.StringIO(), verbosity=0).run(suite)
    print("suite: %d tests, %d failed" % (result.testsRun, len(result.failures) + len(result.errors)))


def write_dir(path, items):
    os.makedirs(path, exist_ok=True)
    for item in items:
        name = hashlib.sha1(item).hexdigest()
        with open(os.path.join(path, name), "wb") as f:
            f.write(item)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--merge", help="folder of the built fuzz targets")
    opts = ap.parse_args()
    install_recorders()
    run_suite()
    for target, items in sorted(seeds.items()):
        out = os.path.join(HERE, "corpus", target)
        shutil.rmtree(out, ignore_errors=True)
        if not opts.merge:
            write_dir(out, items)
        else:
            with tempfile.TemporaryDirectory() as raw:
                write_dir(raw, items)
                os.makedirs(out)
                subprocess.run([os.path.join(opts.merge, target), "-merge=1",
                                "-close_fd_mask=3", "-rss_limit_mb=2048", out, raw],
                               check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        print("%s: %d seeds of %d" % (target, len(os.listdir(out)), len(items)))


if __name__ == "__main__":
    main()
