#!/usr/bin/env python3
"""Shots rendered with dirblur-farm on a real single-node Slurm cluster.

Run inside tests/farm/with_cluster.sh, which starts the cluster (with a
MaxArraySize of 10) and sets SLURM_CONF. DIRBLUR and DIRBLUR_FARM name the
built tools.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

DIRBLUR = os.environ.get("DIRBLUR", "dirblur")
FARM = os.environ.get("DIRBLUR_FARM", "dirblur-farm")
FIRST, LAST = 1001, 1024
WIDTH, HEIGHT = 64, 36
LOOK = ["--angle=30", "--front-strength=14", "--back-strength=5", "--front-fade=4"]
# Bounds on waiting for a shot, so that a hung cluster fails the test rather
# than the run; a healthy shot here takes seconds.
SHOT_TIMEOUT = 240


def png(width, height, pixel):
    """An 8-bit RGBA PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def frame_picture(frame):
    """A bar that moves with the frame and a dot, on transparent black."""
    left = (frame - FIRST) * 2

    def pixel(x, y):
        if left <= x < left + 12 and 10 <= y < 24:
            return (250, 120 + y, 30, 255)
        if (x - 48) ** 2 + (y - 8) ** 2 < 16:
            return (40, 90, 255, 200)
        return (0, 0, 0, 0)
    return png(WIDTH, HEIGHT, pixel)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=SHOT_TIMEOUT, **kwargs)


def queue():
    return subprocess.run(["squeue", "--noheader", "--array", "--format=%i %j %T"],
                          capture_output=True, text=True, check=True).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


ROOT = None  # the input frames and their render in one process, shared by every test


def setUpModule():
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="farm-test.")
    os.makedirs(os.path.join(ROOT, "in"))
    os.makedirs(os.path.join(ROOT, "reference"))
    for frame in range(FIRST, LAST + 1):
        with open(os.path.join(ROOT, "in", f"shot.{frame}.png"), "wb") as f:
            f.write(frame_picture(frame))
    start = time.monotonic()
    result = run([DIRBLUR, "render", os.path.join(ROOT, "in", "shot.####.png"), "--frames", f"{FIRST}-{LAST}",
                  "-o", os.path.join(ROOT, "reference", "shot.####.png"), "--quiet"] + LOOK, cwd=ROOT)
    print(f"\none process: {LAST - FIRST + 1} frames in {time.monotonic() - start:.2f} s", file=sys.stderr)
    if result.returncode != 0:
        raise RuntimeError(f"the reference render failed: {result.stderr}")


def tearDownModule():
    shutil.rmtree(ROOT, ignore_errors=True)


class ClusterShot(unittest.TestCase):
    """Each test renders the shot into a folder of its own and compares it
    with the render in one process."""

    @property
    def root(self):
        return ROOT

    def input(self, frame):
        return os.path.join(ROOT, "in", f"shot.{frame}.png")

    def input_pattern(self):
        return os.path.join(ROOT, "in", "shot.####.png")

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="out.", dir=self.root)
        self.logs = os.path.join(self.out, "farm-logs")

    def output(self, frame):
        return os.path.join(self.out, f"shot.{frame}.png")

    def submit(self, *extra, dirblur=DIRBLUR, input_pattern=None):
        return run([FARM, "submit", input_pattern or self.input_pattern(), "--frames", f"{FIRST}-{LAST}",
                    "-o", os.path.join(self.out, "shot.####.png"), "--dirblur", dirblur] + LOOK + list(extra),
                   cwd=self.root)

    def record(self):
        with open(os.path.join(self.logs, "shot.farm.json")) as f:
            return json.load(f)

    def status(self):
        result = run([FARM, "status", self.logs])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def assert_matches_reference(self, frames=range(FIRST, LAST + 1)):
        for frame in frames:
            self.assertTrue(os.path.exists(self.output(frame)), f"frame {frame} was not rendered")
            self.assertEqual(read(self.output(frame)), read(os.path.join(self.root, "reference", f"shot.{frame}.png")),
                             f"frame {frame} differs from the render in one process")

    def stamps(self):
        return {f: os.stat(self.output(f)).st_mtime_ns for f in range(FIRST, LAST + 1)}

    def failing_dirblur(self, task, times):
        """A dirblur that fails in array task `task`, the first `times` times."""
        path = os.path.join(self.out, "failing-dirblur")
        with open(path, "w") as f:
            f.write(f"""#!/bin/sh
count={self.out}/failures
if [ "${{SLURM_ARRAY_TASK_ID:-}}" = {task} ] && [ "$(cat "$count" 2>/dev/null | wc -l)" -lt {times} ]; then
  echo failed >>"$count"
  echo "dirblur: frame {FIRST + 6 * task}: cannot write: no space left on device (made to fail)" >&2
  exit 1
fi
exec {DIRBLUR} "$@"
""")
        os.chmod(path, 0o755)
        return path


class RenderingTest(ClusterShot):
    def test_shot_in_chunks_equals_one_process_and_renders_only_what_is_missing(self):
        start = time.monotonic()
        first = self.submit("--chunk", "6", "--cpus-per-task", "1", "--wait")
        print(f"\ncluster: {LAST - FIRST + 1} frames in 4 tasks in {time.monotonic() - start:.2f} s "
              "(submission to result)", file=sys.stderr)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assert_matches_reference()
        record = self.record()
        self.assertEqual([a["tasks"] for a in record["attempts"]], [[0, 1, 2, 3]])
        array = record["attempts"][0]["array"]
        for task in range(4):
            log = os.path.join(self.logs, f"shot.{array}_{task}.log")
            self.assertIn(f"frames {FIRST + 6 * task}-{FIRST + 6 * task + 5}", read(log).decode())
        self.assertIn(f"{LAST - FIRST + 1} frames: {LAST - FIRST + 1} done, 0 failed", self.status())

        before = self.stamps()
        again = self.submit("--chunk", "6", "--wait")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("nothing to render", again.stdout)
        self.assertEqual(self.stamps(), before)
        self.assertEqual(len(self.record()["attempts"]), 1)

        deleted = [1003, 1017, 1018]
        for frame in deleted:
            os.remove(self.output(frame))
        redo = self.submit("--chunk", "6", "--wait")
        self.assertEqual(redo.returncode, 0, redo.stderr)
        self.assertIn("3 of 24 frames in 2 tasks", redo.stdout)
        self.assert_matches_reference()
        self.assertEqual([a["tasks"] for a in self.record()["attempts"]], [[0, 2]])
        after = self.stamps()
        self.assertEqual({f for f in after if after[f] != before[f]}, set(deleted))

    def test_default_chunk_keeps_the_shot_within_the_clusters_array_limit(self):
        # The test cluster allows 10 array tasks; 24 frames take 3 chunks of
        # the default 10, and with --chunk 2 would need 12 tasks.
        refused = self.submit("--chunk", "2")
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--chunk 3 or more", refused.stderr)
        result = self.submit("--max-running", "2", "--wait")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([a["tasks"] for a in self.record()["attempts"]], [[0, 1, 2]])
        self.assert_matches_reference()


class FailureTest(ClusterShot):
    def test_failing_task_is_retried_while_retries_remain(self):
        cases = [
            # name, failures of task 1, --retries, exit code, attempts' tasks
            ("fails once, retried", 1, 2, 0, [[0, 1, 2, 3], [1]]),
            ("fails every time", 9, 1, 1, [[0, 1, 2, 3], [1]]),
        ]
        for name, failures, retries, code, attempts in cases:
            with self.subTest(name):
                self.setUp()
                result = self.submit("--chunk", "6", "--retries", str(retries), "--wait",
                                     dirblur=self.failing_dirblur(task=1, times=failures))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual([a["tasks"] for a in self.record()["attempts"]], attempts)
                if code == 0:
                    self.assert_matches_reference()
                    continue
                self.assertIn("6 of 24 frames of shot failed after 2 attempts: 1007-1012", result.stderr)
                self.assert_matches_reference([f for f in range(FIRST, LAST + 1) if not 1007 <= f <= 1012])
                status = self.status()
                self.assertIn("18 done, 6 failed", status)
                self.assertRegex(status, r"failed: 1007-1012 in task 1 of job \d+: dirblur: frame 1007: cannot write: "
                                         r"no space left on device \(made to fail\)")
                self.assertIn("result: exit 1", status)

    def test_input_missing_before_queueing_is_refused(self):
        os.rename(self.input(1010), self.input(1010) + ".away")
        try:
            result = self.submit("--chunk", "6", "--wait")
        finally:
            os.rename(self.input(1010) + ".away", self.input(1010))
        self.assertEqual(result.returncode, 3)
        self.assertIn("shot.1010.png", result.stderr)
        self.assertNotIn("dirblur-shot", queue())
        self.assertFalse(os.path.exists(os.path.join(self.logs, "shot.farm.json")))

    def test_input_missing_when_the_tasks_run_fails_the_shot_naming_it(self):
        # The node is drained so that the shot waits in the queue while an
        # input goes away.
        inputs = os.path.join(self.out, "in")
        shutil.copytree(os.path.join(self.root, "in"), inputs)
        subprocess.run(["scontrol", "update", "nodename=localhost", "state=drain", "reason=test"], check=True)
        try:
            shot = subprocess.Popen(
                [FARM, "submit", os.path.join(inputs, "shot.####.png"), "--frames", f"{FIRST}-{LAST}",
                 "-o", os.path.join(self.out, "shot.####.png"), "--chunk", "6", "--dirblur", DIRBLUR, "--wait"]
                + LOOK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            record = os.path.join(self.logs, "shot.farm.json")
            deadline = time.monotonic() + SHOT_TIMEOUT
            while not (os.path.exists(record) and self.record()["attempts"]) and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertIn("24 frames: 0 done, 24 waiting, 0 failed", self.status())
            os.remove(os.path.join(inputs, "shot.1010.png"))
        finally:
            subprocess.run(["scontrol", "update", "nodename=localhost", "state=resume"], check=True)
        out, err = shot.communicate(timeout=SHOT_TIMEOUT)
        self.assertEqual(shot.returncode, 3, out + err)
        self.assertIn("shot.1010.png", err)
        self.assertIn("result: exit 3", self.status())
        self.assert_matches_reference([f for f in range(FIRST, LAST + 1) if f != 1010])


class StatusTest(ClusterShot):
    def test_status_shows_the_frames_of_a_running_task(self):
        # Task 1 holds until the test lets it go, so that it is seen running.
        go = os.path.join(self.out, "go")
        holding = os.path.join(self.out, "holding-dirblur")
        with open(holding, "w") as f:
            f.write(f"""#!/bin/sh
if [ "${{SLURM_ARRAY_TASK_ID:-}}" = 1 ]; then
  tries=0
  while [ ! -e {go} ] && [ $tries -lt {SHOT_TIMEOUT * 10} ]; do sleep 0.1; tries=$((tries + 1)); done
fi
exec {DIRBLUR} "$@"
""")
        os.chmod(holding, 0o755)
        shot = subprocess.Popen(
            [FARM, "submit", self.input_pattern(), "--frames", f"{FIRST}-{LAST}", "-o",
             os.path.join(self.out, "shot.####.png"), "--chunk", "6", "--dirblur", holding, "--wait"] + LOOK,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + SHOT_TIMEOUT
            status = ""
            while "18 done, 6 running, 0 failed" not in status and time.monotonic() < deadline:
                time.sleep(0.5)
                status = self.status() if os.path.exists(os.path.join(self.logs, "shot.farm.json")) else ""
            self.assertIn("24 frames: 18 done, 6 running, 0 failed\n  running: 1007-1012\n", status)
        finally:
            with open(go, "w"):
                pass
            out, err = shot.communicate(timeout=SHOT_TIMEOUT)
        self.assertEqual(shot.returncode, 0, out + err)
        self.assertIn("24 frames: 24 done, 0 failed\n  result: exit 0", self.status())
        self.assert_matches_reference()


class RefusalTest(ClusterShot):
    def test_shots_that_cannot_render_are_refused_before_queueing(self):
        blocker = os.path.join(self.root, "a-file")
        with open(blocker, "w"):
            pass
        cases = [
            # name, arguments, exit code, message
            ("chunk of none", ["--chunk", "0"], 2, "--chunk: '0' is not a whole number of at least 1"),
            ("threads of its own", ["--threads", "4"], 2, "--threads is set from --cpus-per-task"),
            ("unknown render flag", ["--no-such-flag"], 2, "--no-such-flag"),
            ("output under a file", ["-o", os.path.join(blocker, "shot.####.png")], 2, "a-file"),
            ("log folder under a file", ["--log-dir", os.path.join(blocker, "logs")], 2, "a-file"),
        ]
        for name, args, code, message in cases:
            with self.subTest(name):
                result = self.submit(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("dirblur-shot", queue())


if __name__ == "__main__":
    unittest.main(verbosity=2)
