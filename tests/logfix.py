"""Fixture helper: writes delivery logs from Python's own pickle and runs the
programs over them.

A frame is two type characters, three big-endian 32-bit words (payload
length, seconds, microseconds) and the pickled payload.
"""
import io
import os
import pickle
import resource
import struct
import subprocess
import sys
import tempfile

TYPES = {"START": b"<<", "END": b">>", "BOUNCE": b"HB", "DELV": b"MD"}


def frame(kind, payload, t=0, us=0, length=None):
    """One frame; kind is a record name or two raw type bytes; payload is
    raw bytes. length overrides the announced payload length."""
    pair = TYPES.get(kind, kind)
    if isinstance(pair, str):
        pair = pair.encode("latin-1")
    assert len(pair) == 2
    n = len(payload) if length is None else length
    return pair + struct.pack(">III", n, t & 0xFFFFFFFF, us & 0xFFFFFFFF) + payload


def pickled(kind, obj, t=0, us=0, proto=1):
    return frame(kind, pickle.dumps(obj, protocol=proto), t, us)


class RawPickler(pickle._Pickler):
    """Protocol 0/1 pickler that writes a bytes value with the STRING opcodes
    (SHORT_BINSTRING, BINSTRING), as the older picklers wrote byte strings;
    everything else, the memo included, is the standard pickler's. wide
    writes BINSTRING for short values too, which no pickler picks for them."""
    dispatch = pickle._Pickler.dispatch.copy()

    def __init__(self, file, protocol=1, wide=False):
        super().__init__(file, protocol=protocol)
        self.wide = wide

    def save_bytes(self, obj):
        n = len(obj)
        if n < 256 and not self.wide:
            self.write(pickle.SHORT_BINSTRING + bytes([n]) + obj)
        else:
            self.write(pickle.BINSTRING + struct.pack("<i", n) + obj)
        self.memoize(obj)

    dispatch[bytes] = save_bytes


def raw_pickled(kind, obj, t=0, us=0, proto=1, wide=False):
    """A frame whose payload may hold bytes values as raw byte strings."""
    buf = io.BytesIO()
    RawPickler(buf, proto, wide).dump(obj)
    return frame(kind, buf.getvalue(), t, us)


def start(version, t=0, us=0, proto=1):
    return pickled("START", version, t, us, proto)


def end(t=0, us=0, proto=1):
    return pickled("END", None, t, us, proto)


def delv_tuple(version=4, inj_time=0, inj_ms=0, size=0, mid=0, ip=0,
               sender="", domain="", rcpts=(), headers=(),
               source_ip=0, code="", reply=""):
    """The DELV payload tuple; rcpts are (rid, address, attempt-1) triples,
    headers (name, value) pairs."""
    items = [inj_time, inj_ms, size, mid, ip, sender, domain,
             [tuple(r) for r in rcpts], [tuple(h) for h in headers]]
    if version >= 4:
        items += [source_ip, code, reply]
    return tuple(items)


def bounce_tuple(version=4, inj_time=0, inj_ms=0, size=0, mid=0, ip=0,
                 sender="", reason="", code="", errors=(), rcpts=(),
                 headers=(), source_ip=0):
    rl = [tuple(r) for r in rcpts]
    hl = [tuple(h) for h in headers]
    el = list(errors)
    if version == 0:
        # No reason; position 9 is never read under version 0.
        return (inj_time, inj_ms, size, mid, ip, sender, code, el, rl, None, hl)
    items = [inj_time, inj_ms, size, mid, ip, sender, reason, code, el, rl, hl]
    if version >= 4:
        items.append(source_ip)
    return tuple(items)


def delv(t=0, us=0, proto=1, **fields):
    return pickled("DELV", delv_tuple(**fields), t, us, proto)


def bounce(t=0, us=0, proto=1, **fields):
    return pickled("BOUNCE", bounce_tuple(**fields), t, us, proto)


def ip(a, b, c, d):
    """An address word, first octet in the most significant byte, as the
    signed 32-bit integer the log carries."""
    w = (a << 24) | (b << 16) | (c << 8) | d
    return w - (1 << 32) if w >= 1 << 31 else w


def write_log(path, frames):
    with open(path, "wb") as f:
        f.write(b"".join(frames))
    return path


def build_dir():
    d = os.environ.get("DEVU_BUILD_DIR")
    if d:
        return d
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(here), "build", "default")


def sanitized():
    """Whether the build runs under the address sanitizer, which takes
    allocations over from the C library and reserves terabytes of address
    space."""
    try:
        with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
            return "DEVU_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def program(name):
    """Path of a built program: ruruzoz, vudizoz, viruderud or devu_probe."""
    sub = "tests" if name == "devu_probe" else "report"
    return os.path.join(build_dir(), sub, name)


# As run's stdout: the program starts with its standard output closed.
CLOSED = "closed"


def run(name, args=(), tz="UTC", logs=None, env=None, argv0=None, cwd=None, stdout=None,
        address_space=None):
    """Runs a program; returns (status, stdout bytes, stderr bytes). logs, each
    a list of frames, are written to a scratch folder and named after args;
    env adds to the environment; argv0 replaces the program's path as the
    program sees it; stdout, a file, descriptor or CLOSED, takes the output
    in place of the pipe (the stdout bytes are then None); address_space
    bounds the process's memory, in bytes."""
    if logs is not None:
        with LogDir() as d:
            paths = [d.log(frames) for frames in logs]
            return run(name, list(args) + paths, tz, None, env, argv0, cwd, stdout,
                       address_space)
    exe = program(name)
    full_env = dict(os.environ, TZ=tz)
    full_env.update(env or {})
    close_out = stdout is CLOSED

    def before_exec():
        if close_out:
            os.close(1)
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    p = subprocess.run([argv0 or exe] + list(args), executable=exe,
                       stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE if stdout is None or close_out else stdout,
                       stderr=subprocess.PIPE, env=full_env, cwd=cwd, timeout=300,
                       preexec_fn=before_exec if close_out or address_space else None)
    return p.returncode, p.stdout, p.stderr


class LogDir:
    """A temporary folder for fixture logs: with LogDir() as d: d.log(...)."""

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.path = self._tmp.name
        self._n = 0
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def log(self, frames, name=None):
        self._n += 1
        return write_log(os.path.join(self.path, name or "log%d" % self._n), frames)

    def file(self, name):
        return os.path.join(self.path, name)


# 20 February 2004 14:03:07 UTC, the time of the sample log.
T2004 = 1077285787


def sample_frames():
    """The small sample log shipped in the repository."""
    return [
        start(4, T2004, 123456),
        delv(T2004, 123456, inj_time=T2004 - 8, inj_ms=5000, size=2048, mid=77,
             ip=ip(10, 1, 2, 3), sender="sender1", domain="dom1",
             rcpts=[(17, "rcpt1", 0), (18, "rcpt2", 2)],
             headers=[("Subject", "Hi"), ("From", "x")],
             source_ip=ip(10, 0, 0, 9), code="250", reply="ok done"),
        bounce(T2004 + 5, 250000, inj_time=T2004 - 60, inj_ms=1000, size=900,
               mid=78, ip=ip(10, 1, 2, 4), sender="sender2",
               reason="mailbox unavailable", code="550",
               errors=["550 5.1.1 user unknown"],
               rcpts=[(19, "nobody@example.org", 0)],
               headers=[("Subject", "Report")], source_ip=ip(10, 0, 0, 9)),
        end(T2004 + 10, 0),
    ]


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "sample":
        write_log(sys.argv[2], sample_frames())
    else:
        sys.exit("usage: logfix.py sample OUTPUT")
