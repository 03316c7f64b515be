#!/usr/bin/env python3
"""Writes a realistic delivery log of N records for the benchmark.

Format version 4, pickle protocol 1: a START frame, N records (about 85%
DELV, 15% BOUNCE) with one to five recipients, two customer headers and one
error text per bounce, times rising by a few records per second, and an END
frame. The same seed gives the same log.

    gen_log.py OUTPUT N [--seed S] [--start SECONDS]
"""
import argparse
import os
import pickle
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import logfix  # noqa: E402

# Saturday 27 March 2004 12:00 UTC: 500,000 records at a few per second run
# over the spring change of daylight saving time in European zones.
DEFAULT_START = 1080388800

USERS = ["alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi",
         "ivan", "judy", "mallory", "niaj", "olivia", "peggy", "rupert",
         "sybil", "trent", "victor", "walter", "xavier", "yvonne", "zoe"]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.de",
           "post.example.fr", "corp.example.co.uk", "shop.example.it",
           "news.example.nl", "lists.example.se", "in.example.jp"]
SENDERS = ["newsletter@lists.example.com", "billing@shop.example.it",
           "noreply@corp.example.co.uk", "alerts@in.example.jp",
           "support@post.example.fr", "marketing@news.example.nl"]
CAMPAIGNS = ["spring-sale", "weekly-digest", "invoice", "password-reset",
             "welcome", "reminder", "survey-2004"]
BOUNCES = [
    ("mailbox unavailable", "550", "550 5.1.1 <%s>: Recipient address rejected: User unknown"),
    ("mailbox full", "552", "552 5.2.2 <%s>: Mailbox full, quota exceeded"),
    ("domain not found", "550", "550 5.1.2 Host or domain name not found for <%s>"),
    ("message refused", "554", "554 5.7.1 <%s>: Relay access denied"),
]


def address(rng):
    return "%s.%d@%s" % (rng.choice(USERS), rng.randrange(10000), rng.choice(DOMAINS))


def addr_word(rng, first):
    return logfix.ip(first, rng.randrange(256), rng.randrange(256), rng.randrange(1, 255))


def record(rng, t, us, mid):
    """One (kind, payload tuple) of log format version 4 at time t."""
    rcpts = [(rng.randrange(1, 1 << 20), address(rng), rng.choice((0, 0, 0, 1, 2)))
             for _ in range(rng.randint(1, 5))]
    headers = [("X-Campaign", rng.choice(CAMPAIGNS)),
               ("X-Customer-Id", "C%07d" % rng.randrange(10000000))]
    fields = dict(version=4, inj_time=t - rng.randrange(1, 600), inj_ms=rng.randrange(1000000),
                  size=rng.randrange(800, 200000), mid=mid, ip=addr_word(rng, 10),
                  sender=rng.choice(SENDERS), rcpts=rcpts, headers=headers,
                  source_ip=addr_word(rng, 192))
    if rng.random() < 0.85:
        fields.update(domain=rcpts[0][1].split("@")[1], code="250",
                      reply="250 2.0.0 Ok: queued as %08X" % rng.randrange(1 << 32))
        return "DELV", logfix.delv_tuple(**fields)
    reason, code, error = rng.choice(BOUNCES)
    fields.update(reason=reason, code=code, errors=[error % rcpts[0][1]])
    return "BOUNCE", logfix.bounce_tuple(**fields)


def write(path, n, seed=1, start=DEFAULT_START):
    rng = random.Random(seed)
    t, us = start, 0
    with open(path, "wb") as f:
        f.write(logfix.start(4, t, us))
        for i in range(n):
            # A few records per second: between 0 and 0.5 s apart.
            us += rng.randrange(500000)
            t, us = t + us // 1000000, us % 1000000
            kind, payload = record(rng, t, us, 1000000 + i)
            f.write(logfix.frame(kind, pickle.dumps(payload, protocol=1), t, us))
        f.write(logfix.end(t + 1, 0))
    return path


def arguments(doc, seed):
    """The command line that both log generators take: OUTPUT N [--seed]."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("records", type=int)
    ap.add_argument("--seed", type=int, default=seed)
    return ap


def main():
    ap = arguments(__doc__, 1)
    ap.add_argument("--start", type=int, default=DEFAULT_START,
                    help="time of the START frame, seconds since 1970")
    a = ap.parse_args()
    write(a.output, a.records, a.seed, a.start)


if __name__ == "__main__":
    main()
