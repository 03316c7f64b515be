#!/usr/bin/env python3
"""Times the three report programs against the Python baseline converter.

Generates a log of N records once (cached), then runs every program several
times on it, in one run, and prints the median wall time, the input MB/s,
the peak resident memory and each program's speed as a ratio to the Python
converter's. Reports go to /dev/null.

    bench/run_bench.py [--records N] [--runs K] [--scale S] [--build DIR]

--scale S hands the log S times on one command line (a log S times the size
without the disk space); --save-ref DIR and --check-ref DIR write or compare
every report byte for byte instead of timing.
"""
import argparse
import filecmp
import itertools
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import gen_log  # noqa: E402
import gen_odd_log  # noqa: E402

BASELINE = "python baseline"
TIME = "/usr/bin/time"

# Label, program, options. The first five are the timed ones.
VARIANTS = [
    ("ruruzoz", "ruruzoz", []),
    ("ruruzoz -1", "ruruzoz", ["-1"]),
    ("ruruzoz -m", "ruruzoz", ["-m"]),
    ("vudizoz", "vudizoz", []),
    ("viruderud", "viruderud", []),
]
# Further reports that the reference comparison covers.
EXTRA_VARIANTS = [
    ("ruruzoz -v -m -H", "ruruzoz", ["-v", "-m", "-H"]),
    ("ruruzoz -1 -m -D", "ruruzoz", ["-1", "-m", "-D"]),
    ("vudizoz -B", "vudizoz", ["-B"]),
    ("viruderud -B -D", "viruderud", ["-B", "-D"]),
]
# Zones the reference reports are written in: with and without daylight saving.
REF_ZONES = ["Europe/Berlin", "UTC", "America/New_York"]


# Saturday 30 October 2004 22:00 UTC: the autumn change of daylight saving
# time in Europe (after 3 hours) and in America (after 8 hours).
AUTUMN_START = 1099173600
AUTUMN_RECORDS = 150000


ODD_RECORDS = 20000


def log_path(cache, records, start=gen_log.DEFAULT_START, tag=""):
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "log-%d%s.bin" % (records, tag))
    if not os.path.exists(path):
        print("generating %s ..." % path, file=sys.stderr)
        if tag == "-odd":
            gen_odd_log.write(path + ".tmp", records)
        else:
            gen_log.write(path + ".tmp", records, start=start)
        os.replace(path + ".tmp", path)
    return path


def command(build, prog, opts, logs):
    if prog == BASELINE:
        return [sys.executable, os.path.join(HERE, "baseline_csv.py")] + logs
    return [os.path.join(build, "report", prog)] + opts + logs


def run_once(argv, tz, out_path=os.devnull):
    """Wall seconds and peak RSS in KiB of one run. The peak comes from
    /usr/bin/time: a child's own rusage would count the RSS of this Python
    process, whose high-water mark survives the exec."""
    env = dict(os.environ, TZ=tz)
    rss_file = os.path.join(os.path.dirname(os.path.abspath(out_path))
                            if out_path != os.devnull else "/tmp", ".bench_rss.%d" % os.getpid())
    timed = [TIME, "-f", "%M", "-o", rss_file] + argv
    with open(out_path, "wb") as out:
        t0 = time.perf_counter()
        p = subprocess.run(timed, env=env, stdin=subprocess.DEVNULL, stdout=out)
        wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed with status %d" % (argv[0], p.returncode))
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    os.unlink(rss_file)
    return wall, rss


def time_all(a, logs, in_bytes):
    """Rounds of one run of every variant each, so that a slow stretch of a
    shared machine falls on all of them alike."""
    variants = [(BASELINE, BASELINE, [])] + VARIANTS
    results = {label: [] for label, _, _ in variants}
    for r in range(max(a.runs, a.py_runs)):
        for label, prog, opts in variants:
            if r < (a.py_runs if prog == BASELINE else a.runs):
                results[label].append(run_once(command(a.build, prog, opts, logs), a.tz))
    rows = []
    for label, _, _ in variants:
        wall = statistics.median(r[0] for r in results[label])
        rss = max(r[1] for r in results[label])
        rows.append((label, wall, in_bytes / wall / 1e6, rss / 1024.0))
        print("  %-12s %8.3f s" % (label, wall), file=sys.stderr)
    base = rows[0][1]
    return [(label, wall, mbs, rss, base / wall) for label, wall, mbs, rss in rows]


def print_table(rows, records, scale, in_bytes, tz):
    print("%d records x %d (%.1f MB of log), TZ=%s, median wall time" %
          (records, scale, in_bytes / 1e6, tz))
    print()
    print("| program | median s | MB/s | peak RSS MB | ratio to Python |")
    print("|---|---:|---:|---:|---:|")
    for label, wall, mbs, rss, ratio in rows:
        print("| %s | %.3f | %.1f | %.1f | %.1fx |" % (label, wall, mbs, rss, ratio))


def reports(a, logs, ref_dir, check):
    """Writes every report into ref_dir (those not there yet), or compares
    with the ones there: the benchmark log, one over the autumn clock change
    and one of odd values."""
    os.makedirs(ref_dir, exist_ok=True)
    autumn = [log_path(a.cache, AUTUMN_RECORDS, AUTUMN_START, "-autumn")]
    odd = [log_path(a.cache, ODD_RECORDS, tag="-odd")]
    bad = 0
    for (tag, logs), tz, (label, prog, opts) in itertools.product(
            [("", logs), ("autumn_", autumn), ("odd_", odd)], REF_ZONES,
            VARIANTS + EXTRA_VARIANTS):
        name = "%s%s_%s.out" % (tag, label.replace(" ", ""), tz.replace("/", "-"))
        ref = os.path.join(ref_dir, name)
        if not check and os.path.exists(ref):
            continue
        target = os.path.join(ref_dir, "new_" + name) if check else ref
        run_once(command(a.build, prog, opts, logs), tz, target)
        if not check:
            print("saved %s" % ref)
            continue
        if filecmp.cmp(ref, target, shallow=False):
            print("same      %s" % name)
            os.unlink(target)
        else:
            bad += 1
            print("DIFFERENT %s" % name)
            subprocess.run(["cmp", ref, target])
    if bad:
        sys.exit("%d reports differ from the reference" % bad)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=500000)
    ap.add_argument("--runs", type=int, default=5, help="runs of each program")
    ap.add_argument("--py-runs", type=int, default=3, help="runs of the Python converter")
    ap.add_argument("--scale", type=int, default=1, help="hand the log this many times")
    ap.add_argument("--tz", default="Europe/Berlin")
    ap.add_argument("--build", default=os.environ.get("DEVU_BUILD_DIR",
                                                      os.path.join(ROOT, "build", "default")))
    ap.add_argument("--cache", default=os.path.join(ROOT, "build", "bench"),
                    help="folder of the generated log")
    ap.add_argument("--save-ref", metavar="DIR")
    ap.add_argument("--check-ref", metavar="DIR")
    a = ap.parse_args()
    logs = [log_path(a.cache, a.records)] * a.scale
    if a.save_ref or a.check_ref:
        reports(a, logs, a.save_ref or a.check_ref, bool(a.check_ref))
        return
    in_bytes = os.path.getsize(logs[0]) * a.scale
    rows = time_all(a, logs, in_bytes)
    print_table(rows, a.records, a.scale, in_bytes, a.tz)


if __name__ == "__main__":
    main()
