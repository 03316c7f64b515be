#!/usr/bin/env python3
"""The converter a user would write instead of ruruzoz: pickle.loads per
frame and the csv module, one line per recipient with the columns of the
default report (output version 2). A throughput baseline: the escaping is
the csv module's, not the report's.

    baseline_csv.py LOG... > report.csv
"""
import csv
import pickle
import struct
import sys
import time

HEAD = struct.Struct(">2sIII")


def date(secs):
    return time.strftime("%d-%b-%Y %H:%M:%S", time.localtime(secs))


def message_cols(kind, t, us, p):
    return [kind, date(t), "%03d" % (us // 1000), date(p[0]), "%03d" % (p[1] // 1000),
            p[2], p[3], ip(p[4]), p[5]]


def ip(word):
    w = word & 0xFFFFFFFF
    return "%d.%d.%d.%d" % (w >> 24, (w >> 16) & 255, (w >> 8) & 255, w & 255)


def rcpt_lines(head, rcpts, tail):
    if not rcpts:
        yield head + tail
    for i, (rid, addr, attempt) in enumerate(rcpts):
        yield head + ["Rcpt", len(rcpts), i, attempt + 1, addr] + tail


def cust_cols(headers):
    return ["Cust", len(headers)] + ["%s=%s" % h for h in sorted(headers)]


def convert(path, out, version):
    with open(path, "rb") as f:
        while True:
            head = f.read(HEAD.size)
            if len(head) < HEAD.size:
                return version
            kind, n, t, us = HEAD.unpack(head)
            p = pickle.loads(f.read(n))
            version = convert_frame(out, version, kind, t, us, p)


def convert_frame(out, version, kind, t, us, p):
    if kind == b"<<":
        version = p
        out.writerow(["START", date(t), "%03d" % (us // 1000), 2, p])
    elif kind == b">>":
        out.writerow(["END", date(t), "%03d" % (us // 1000)])
    elif kind == b"MD":
        head = message_cols("DELV", t, us, p) + [p[6]]
        if version > 3:
            head += [ip(p[9]), p[10], p[11]]
        out.writerows(rcpt_lines(head, p[7], cust_cols(p[8])))
    elif kind == b"HB":
        head = message_cols("BOUNCE", t, us, p) + [p[6], p[7]]
        if version > 3:
            head.append(ip(p[11]))
        tail = cust_cols(p[10]) + ["Errors", len(p[8])] + list(p[8])
        out.writerows(rcpt_lines(head, p[9], tail))
    return version


def main():
    out = csv.writer(sys.stdout, lineterminator="\n")
    version = 0
    for path in sys.argv[1:]:
        version = convert(path, out, version)


if __name__ == "__main__":
    main()
