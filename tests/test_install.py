"""End-to-end test of the install rules: a fresh prefix gets the three
programs in bin and nothing else, and the installed copies run."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logfix import LogDir, build_dir, run, sample_frames  # noqa: E402

PROGRAMS = ["ruruzoz", "vudizoz", "viruderud"]


def cmake():
    return os.environ.get("DEVU_CMAKE") or shutil.which("cmake") or "cmake"


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        # A prefix that does not exist yet: the install has to make it.
        cls.prefix = os.path.join(cls._tmp.name, "prefix")
        cls.result = subprocess.run(
            [cmake(), "--install", build_dir(), "--prefix", cls.prefix],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.result.returncode, 0,
                         self.result.stdout + self.result.stderr)

    def test_only_the_programs_land_in_bin(self):
        found = []
        for root, dirs, files in os.walk(self.prefix):
            for name in dirs + files:
                found.append(os.path.relpath(os.path.join(root, name), self.prefix))
        self.assertEqual(sorted(found),
                         ["bin"] + sorted("bin/" + p for p in PROGRAMS))
        for prog in PROGRAMS:
            mode = os.stat(os.path.join(self.prefix, "bin", prog)).st_mode
            with self.subTest(prog=prog):
                self.assertTrue(stat.S_ISREG(mode))
                self.assertTrue(mode & stat.S_IXUSR and mode & stat.S_IXOTH, oct(mode))

    def test_installed_programs_answer_like_the_built_ones(self):
        # Run from another folder with a bare environment, so nothing of the
        # build tree can stand in for what was installed.
        with LogDir() as d:
            log = d.log(sample_frames())
            for prog in PROGRAMS:
                exe = os.path.join(self.prefix, "bin", prog)
                for args in (["-version"], [log]):
                    with self.subTest(prog=prog, args=args):
                        p = subprocess.run([exe] + args, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           cwd=d.path, env={"TZ": "UTC"}, timeout=300)
                        want = run(prog, args)
                        self.assertEqual(want[0], 0)
                        self.assertEqual((p.returncode, p.stdout, p.stderr), want)
                        self.assertNotEqual(p.stdout, b"")


if __name__ == "__main__":
    unittest.main()
