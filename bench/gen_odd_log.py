#!/usr/bin/env python3
"""Writes a log of odd values for the before/after comparison of reports:
every format version, strings of every byte value and of lengths around the
report cuts, entity and quote characters, empty and missing lists, header
names that are prefixes of each other, times before 1970 and past 2038.

    gen_odd_log.py OUTPUT N [--seed S]
"""
import os
import pickle
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import logfix  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_log  # noqa: E402

SPECIALS = "&<>\"' ,\\=\t\n\r\x00\x7f%"
LENGTHS = [0, 1, 7, 8, 9, 15, 16, 17, 1279, 1280, 1281, 3000]


def text(rng):
    """A str whose protocol-0 pickle is one byte per character (U+0000 to
    U+00FF), or a protocol-1 str (UTF-8)."""
    n = rng.choice(LENGTHS) if rng.random() < 0.1 else rng.randrange(40)
    pick = rng.random()
    if pick < 0.4:
        alphabet = "abcXYZ019.@-_()*+" + SPECIALS
    elif pick < 0.7:
        alphabet = "abcdefgh@."
    else:
        alphabet = "".join(chr(c) for c in range(256))
    return "".join(rng.choice(alphabet) for _ in range(n))


def number(rng):
    return rng.choice([0, 1, -1, 999, 1000, 999999, 1000000, -5000, 2 ** 31 - 1, -2 ** 31,
                       rng.randrange(-2 ** 31, 2 ** 31)])


def when(rng):
    return rng.choice([0, -1, 1077285787, 2 ** 31 - 1, -2 ** 31, 1080435600, 1099184400,
                       rng.randrange(-2 ** 31, 2 ** 31)])


def record(rng, version):
    rcpts = [(number(rng), text(rng), rng.choice([0, 1, -1, 5]))
             for _ in range(rng.choice([0, 1, 1, 2, 3, 7]))]
    names = ["Sub", "Subject", "", "B", "b", "a", "X-" + text(rng)]
    headers = [(rng.choice(names), text(rng)) for _ in range(rng.choice([0, 1, 2, 3, 5]))]
    common = dict(version=version, inj_time=when(rng), inj_ms=number(rng), size=number(rng),
                  mid=number(rng), ip=rng.randrange(-2 ** 31, 2 ** 31), sender=text(rng),
                  rcpts=rcpts, headers=headers)
    if rng.random() < 0.6:
        fields = dict(common, domain=text(rng), source_ip=rng.randrange(-2 ** 31, 2 ** 31),
                      code=text(rng), reply=text(rng))
        return "DELV", logfix.delv_tuple(**fields)
    fields = dict(common, reason=text(rng), code=text(rng),
                  errors=[text(rng) for _ in range(rng.choice([0, 1, 2, 3]))],
                  source_ip=rng.randrange(-2 ** 31, 2 ** 31))
    return "BOUNCE", logfix.bounce_tuple(**fields)


def write(path, n, seed=7):
    rng = random.Random(seed)
    frames = []
    version = 4
    for i in range(n):
        if i % 500 == 0:
            version = rng.choice([0, 1, 2, 3, 4, 4])
            frames.append(logfix.start(version, when(rng), number(rng) & 0xFFFFFFFF))
        kind, payload = record(rng, version)
        proto = rng.choice([0, 1, 1])
        frames.append(logfix.frame(kind, pickle.dumps(payload, protocol=proto),
                                   when(rng) & 0xFFFFFFFF, number(rng) & 0xFFFFFFFF))
        if i % 700 == 699:
            frames.append(logfix.end(when(rng) & 0xFFFFFFFF, number(rng) & 0xFFFFFFFF))
    logfix.write_log(path, frames)
    return path


def main():
    a = gen_log.arguments(__doc__, 7).parse_args()
    write(a.output, a.records, a.seed)


if __name__ == "__main__":
    main()
