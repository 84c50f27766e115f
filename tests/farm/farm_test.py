#!/usr/bin/env python3
"""Shots rendered with dirblur-farm on a real single-node Slurm cluster.

Run inside tests/farm/with_cluster.sh, which starts the cluster (with a
MaxArraySize of 10) and sets SLURM_CONF. DIRBLUR and DIRBLUR_FARM name the
built tools.
"""
import json
import os
import random
import re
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
# Seconds between a task's requeue and its start again.
REQUEUE_SETTLE = 8
# The soak's faults are drawn from this seed (VYT_SOAK_SEED sets another).
SOAK_SEED = int(os.environ.get("VYT_SOAK_SEED", "29"))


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

    def submit_command(self, extra, dirblur=DIRBLUR, input_pattern=None):
        return [FARM, "submit", input_pattern or self.input_pattern(), "--frames", f"{FIRST}-{LAST}",
                "-o", os.path.join(self.out, "shot.####.png"), "--dirblur", dirblur] + LOOK + list(extra)

    def submit(self, *extra, dirblur=DIRBLUR, input_pattern=None, **options):
        return run(self.submit_command(extra, dirblur, input_pattern), cwd=self.root, **options)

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

    def task_dirblur(self, body, tasks=(1,)):
        """A dirblur that runs the shell `body` before it renders, in the array
        tasks given."""
        path = os.path.join(self.out, "task-dirblur")
        with open(path, "w") as f:
            f.write(f"""#!/bin/sh
case " {' '.join(map(str, tasks))} " in *" ${{SLURM_ARRAY_TASK_ID:-}} "*)
{body}
esac
exec {DIRBLUR} "$@"
""")
        os.chmod(path, 0o755)
        return path

    def failing_dirblur(self, times, code=1):
        """A dirblur that fails in array task 1 the first `times` times."""
        return self.task_dirblur(f"""  count={self.out}/failures
  if [ "$(cat "$count" 2>/dev/null | wc -l)" -lt {times} ]; then
    echo failed >>"$count"
    echo "dirblur render: frame {FIRST + 6}: cannot write: no space left on device (made to fail)" >&2
    exit {code}
  fi""")

    def holding_dirblur(self, tasks):
        """A dirblur that, in the array tasks given, holds until the test lets
        it go (self.release())."""
        return self.task_dirblur(f"""  tries=0
  while [ ! -e {self.out}/go ] && [ $tries -lt {SHOT_TIMEOUT * 10} ]; do sleep 0.1; tries=$((tries + 1)); done""",
                                 tasks)

    def release(self):
        with open(os.path.join(self.out, "go"), "w"):
            pass

    def submit_in_background(self, *extra, dirblur=DIRBLUR, input_pattern=None):
        return subprocess.Popen(self.submit_command(extra + ("--wait",), dirblur, input_pattern),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.root)

    def status_when(self, text):
        """The shot's status once it holds `text` (or the last one seen)."""
        deadline = time.monotonic() + SHOT_TIMEOUT
        status = ""
        while text not in status and time.monotonic() < deadline:
            time.sleep(0.3)
            status = self.status() if os.path.exists(os.path.join(self.logs, "shot.farm.json")) else ""
        return status


class RenderingTest(ClusterShot):
    def test_shot_in_chunks_equals_one_process_and_renders_only_what_is_missing(self):
        start = time.monotonic()
        first = self.submit("--chunk", "6", "--cpus-per-task", "1", "--wait", preexec_fn=lambda: os.umask(0o002))
        print(f"\ncluster: {LAST - FIRST + 1} frames in 4 tasks in {time.monotonic() - start:.2f} s "
              f"(submission to result; load {os.getloadavg()[0]:.1f})", file=sys.stderr)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assert_matches_reference()
        record = self.record()
        self.assertEqual([a["tasks"] for a in record["attempts"]], [[0, 1, 2, 3]])
        # Others of the group can read the record, as the user's umask allows.
        self.assertEqual(os.stat(os.path.join(self.logs, "shot.farm.json")).st_mode & 0o777, 0o664)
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
        # The record keeps every attempt; the logs tell each frame each task rendered or kept.
        self.assertEqual([a["tasks"] for a in self.record()["attempts"]], [[0, 1, 2, 3], [0, 2]])
        self.assertEqual(rendered_counts(self.logs), {f: 2 if f in deleted else 1 for f in range(FIRST, LAST + 1)})
        again = self.record()["attempts"][1]["array"]
        self.assertRegex(read(os.path.join(self.logs, f"shot.{again}_0.log")).decode(),
                         r"\n\d{4}-\d\d-\d\dT[\d:.]+Z dirblur-farm: task 0: frame 1002 skipped, its output is whole "
                         r"\(\d+ bytes, mtime \d+\): .*shot\.1002\.png\n")
        after = self.stamps()
        self.assertEqual({f for f in after if after[f] != before[f]}, set(deleted))

    def test_empty_or_damaged_output_is_rendered_again(self):
        first = self.submit("--chunk", "6", "--wait")
        self.assertEqual(first.returncode, 0, first.stderr)
        with open(self.output(1005), "wb"):
            pass
        with open(self.output(1020), "wb") as f:
            f.write(read(self.output(1020))[:40])
        before = self.stamps()
        redo = self.submit("--chunk", "6", "--wait")
        self.assertEqual(redo.returncode, 0, redo.stderr)
        self.assertIn("2 of 24 frames in 2 tasks", redo.stdout)
        self.assert_matches_reference()
        after = self.stamps()
        self.assertEqual({f for f in after if after[f] != before[f]}, {1005, 1020})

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


class LookTest(ClusterShot):
    def test_another_look_is_refused_and_rerender_renders_the_new_one_everywhere(self):
        layer = os.path.join(self.out, "layer.png")
        with open(layer, "wb") as f:
            f.write(png(WIDTH, HEIGHT, lambda x, y: (x * 4, x * 4, x * 4, 255)))
        noise = ["--noise-type=layer", "--noise-variation=70", "--noise-layer", layer]
        first = self.submit("--chunk", "6", "--wait", *noise)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assert_matches(render_locally(LOOK + noise, self.out))
        before = self.stamps()

        def other_layer():
            with open(layer, "wb") as f:
                f.write(png(WIDTH, HEIGHT, lambda x, y: (y * 7, y * 7, y * 7, 255)))
        cases = [
            # name, change to the look, what the refusal names
            ("another angle", ["--angle=45"], None, "--angle 45 (was 30)"),
            ("keyframes", ["--front-strength=1001:14,1024:30"], None, "--front-strength 1001:14,1024:30 (was 14)"),
            ("another Noise Layer", [], other_layer, f"the Noise Layer of frames {FIRST}-{LAST}"),
        ]
        kept = read(layer)
        for name, change, act, named in cases:
            with self.subTest(name):
                if act:
                    act()
                refused = self.submit("--chunk", "6", *noise, *change)
                with open(layer, "wb") as f:
                    f.write(kept)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertIn(f"24 frames of shot on disk have another look than the one given now: {named}",
                              refused.stderr)
                self.assertIn("--rerender", refused.stderr)
                self.assertEqual(self.stamps(), before)
                self.assertEqual(len(self.record()["attempts"]), 1)

        new_look = LOOK + noise + ["--angle=45"]
        rerender = self.submit("--chunk", "6", "--rerender", "--wait", *noise, "--angle=45")
        self.assertEqual(rerender.returncode, 0, rerender.stderr)
        self.assertIn("24 of 24 frames in 4 tasks", rerender.stdout)
        self.assert_matches(render_locally(new_look, self.out))
        after = self.stamps()
        self.assertTrue(all(after[f] != before[f] for f in before))
        again = self.submit("--chunk", "6", "--wait", *noise, "--angle=45")
        self.assertIn("nothing to render", again.stdout)

    def assert_matches(self, folder):
        for frame in range(FIRST, LAST + 1):
            self.assertEqual(read(self.output(frame)), read(os.path.join(folder, f"shot.{frame}.png")),
                             f"frame {frame} differs from the render in one process")


class FailureTest(ClusterShot):
    def test_failed_task_is_retried_unless_another_attempt_cannot_mend_it(self):
        cases = [
            # name, what task 1's dirblur does, --retries, exit code, attempts' tasks, reason shown
            ("fails once, retried", lambda: self.failing_dirblur(times=1), 2, 0, [[0, 1, 2, 3], [1]], None),
            ("fails every time", lambda: self.failing_dirblur(times=9), 1, 1, [[0, 1, 2, 3], [1]], "exit 1"),
            ("render killed", lambda: self.task_dirblur("  kill -KILL $$"), 1, 1, [[0, 1, 2, 3], [1]],
             "killed by SIGKILL"),
            # The task itself dies: only Slurm can tell how.
            ("task killed", lambda: self.task_dirblur("  kill -USR1 $PPID; kill -KILL $$"), 1, 1,
             [[0, 1, 2, 3], [1]], "killed by SIGUSR1"),
            ("bad usage, not retried", lambda: self.failing_dirblur(times=9, code=2), 2, 2, [[0, 1, 2, 3]],
             "exit 2"),
        ]
        for name, dirblur, retries, code, attempts, reason in cases:
            with self.subTest(name):
                self.setUp()
                result = self.submit("--chunk", "6", "--retries", str(retries), "--wait", dirblur=dirblur())
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual([a["tasks"] for a in self.record()["attempts"]], attempts)
                if code == 0:
                    self.assert_matches_reference()
                    continue
                self.assert_matches_reference([f for f in range(FIRST, LAST + 1) if not 1007 <= f <= 1012])
                status = self.status()
                self.assertIn("18 done, 6 failed", status)
                # Each frame with its own reason: the line naming it, else how the task ended.
                if reason.startswith("exit"):
                    self.assertRegex(status, r"failed: 1007 in task 1 of job \d+: " + re.escape(
                        reason + ": dirblur render: frame 1007: cannot write: no space left on device (made to fail)"))
                    self.assertRegex(status, r"failed: 1008-1012 in task 1 of job \d+: " + re.escape(reason) + "  ")
                else:
                    self.assertRegex(status, r"failed: 1007-1012 in task 1 of job \d+: " + re.escape(reason))
                self.assertIn(f"result: exit {code}", status)
                self.assertNotIn("(nothing)", status)

    def test_unreadable_input_ends_the_shot_with_3_once_every_other_frame_is_rendered(self):
        inputs = os.path.join(self.out, "in")
        shutil.copytree(os.path.join(self.root, "in"), inputs)
        with open(os.path.join(inputs, "shot.1010.png"), "wb") as f:
            f.write(b"not a picture")
        # Task 2's render is killed the first time: another attempt mends that.
        killed_once = self.task_dirblur(f"  [ -e {self.out}/killed ] || {{ touch {self.out}/killed; kill -KILL $$; }}",
                                        tasks=(2,))
        result = self.submit("--chunk", "6", "--wait", dirblur=killed_once,
                             input_pattern=os.path.join(inputs, "shot.####.png"))
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual([a["tasks"] for a in self.record()["attempts"]], [[0, 1, 2, 3], [2]])
        self.assert_matches_reference([f for f in range(FIRST, LAST + 1) if f != 1010])
        self.assertRegex(result.stderr, r"\n  frame 1010: exit 3: dirblur render: frame 1010: .*shot\.1010\.png.*  \(.*\.log\)")
        self.assertRegex(self.status(), r"\n  result: exit 3: 1 frame of shot cannot be rendered: 1010 \(exit 3: "
                                        r"dirblur render: frame 1010: .*shot\.1010\.png.*\); 23 of 24 frames present\n")

    def test_input_missing_when_the_tasks_run_fails_the_shot_naming_it(self):
        # The node is drained so that the shot waits in the queue while an
        # input goes away.
        inputs = os.path.join(self.out, "in")
        shutil.copytree(os.path.join(self.root, "in"), inputs)
        subprocess.run(["scontrol", "update", "nodename=localhost", "state=drain", "reason=test"], check=True)
        try:
            shot = self.submit_in_background("--chunk", "6", input_pattern=os.path.join(inputs, "shot.####.png"))
            status = self.status_when("24 waiting")
            self.assertIn("24 frames: 0 done, 24 waiting, 0 failed", status)
            self.assertIn("waiting: 1001-1024 (ReqNodeNotAvail", status)
            os.remove(os.path.join(inputs, "shot.1010.png"))
        finally:
            subprocess.run(["scontrol", "update", "nodename=localhost", "state=resume"], check=True)
        out, err = shot.communicate(timeout=SHOT_TIMEOUT)
        self.assertEqual(shot.returncode, 3, out + err)
        self.assertIn("shot.1010.png", err)
        self.assertIn("result: exit 3", self.status())
        self.assertEqual(len(self.record()["attempts"]), 1)
        self.assert_matches_reference([f for f in range(FIRST, LAST + 1) if f != 1010])


class StatusTest(ClusterShot):
    def test_status_shows_a_running_task_and_a_requeued_task_keeps_its_first_runs_log(self):
        shot = self.submit_in_background("--chunk", "6", dirblur=self.holding_dirblur([1]))
        try:
            status = self.status_when("18 done, 6 running, 0 failed")
            self.assertIn("24 frames: 18 done, 6 running, 0 failed\n  running: 1007-1012\n", status)
            # Its node stops answering: Slurm marks its state with '*' (here
            # told by an sinfo of the test's own), and the task is held up.
            for state, why in [("mixed*", "does not respond"), ("down*", "does not respond"), ("down", "is down")]:
                fake = os.path.join(self.out, "bin")
                os.makedirs(fake, exist_ok=True)
                with open(os.path.join(fake, "sinfo"), "w") as f:
                    f.write(f"#!/bin/sh\necho 'localhost|{state}'\n")
                os.chmod(os.path.join(fake, "sinfo"), 0o755)
                held = run([FARM, "status", self.logs], env=dict(os.environ, PATH=fake + ":" + os.environ["PATH"]))
                self.assertIn(f"18 done, 6 waiting, 0 failed\n  waiting: 1007-1012 (its node localhost {why})\n",
                              held.stdout, held.stderr)
            # Slurm puts the task back in the queue, to start again in two
            # minutes: it is told to start sooner, once slurmd has let go of
            # the first run (a launch right away fails, "already killed").
            task = f"{self.record()['attempts'][0]['array']}_1"
            subprocess.run(["scontrol", "requeue", task], check=True)
            deadline = time.monotonic() + SHOT_TIMEOUT
            while f"{task} dirblur-shot PENDING" not in queue() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertIn("waiting: 1007-1012 (BeginTime: held back", self.status())
            time.sleep(REQUEUE_SETTLE)
            subprocess.run(["scontrol", "update", f"jobid={task}", "starttime=now"], check=True)
        finally:
            self.release()
            out, err = shot.communicate(timeout=SHOT_TIMEOUT)
        self.assertEqual(shot.returncode, 0, out + err)
        self.assertIn("24 frames: 24 done, 0 failed\n  result: exit 0", self.status())
        self.assert_matches_reference()
        self.assertEqual(len(self.record()["attempts"]), 1)
        path = os.path.join(self.logs, f"shot.{task}.log")
        self.assertRegex(read(path).decode(),
                         r"task 1: frames 1007-1012 .*\n(.*\n)*.*DUE TO JOB REQUEUE.*\n(.*\n)*"
                         r".*dirblur-farm: task 1 \(run 2\): frames 1007-1012 (.*\n)*.*task 1 \(run 2\): exit 0")


class StatusWordsTest(ClusterShot):
    def test_missing_frames_say_why_and_verify_has_dirblur_judge_every_output(self):
        first = self.submit("--chunk", "6", "--wait")
        self.assertEqual(first.returncode, 0, first.stderr)
        array = self.record()["attempts"][0]["array"]
        os.remove(self.output(1003))
        with open(self.output(1005), "r+b") as f:
            f.truncate(40)
        # Damaged in place, its size and time kept: only the full check sees it.
        stamp = os.stat(self.output(1020)).st_mtime_ns
        size = os.path.getsize(self.output(1020))
        with open(self.output(1020), "r+b") as f:
            f.seek(8)
            f.write(bytes(size - 20))
        os.utime(self.output(1020), ns=(stamp, stamp))
        cases = [
            # status arguments, counts, lines
            ([], "22 done, 0 failed, 2 missing",
             [f"missing: 1003 (written by task 0 of job {array}, deleted since)",
              f"missing: 1005 (written by task 0 of job {array}, damaged since: "]),
            (["--verify"], "21 done, 0 failed, 3 missing",
             [f"missing: 1020 (written by task 3 of job {array}, damaged since: "]),
        ]
        for args, counts, lines in cases:
            with self.subTest(" ".join(args) or "cheap"):
                result = run([FARM, "status"] + args + [self.logs])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"24 frames: {counts}\n", result.stdout)
                for line in lines:
                    self.assertIn(line, result.stdout)
                self.assertRegex(result.stdout, r"result: exit 0: all 24 frames of shot are present\n")


class SubmitOnceTest(ClusterShot):
    def test_a_second_submit_waits_for_the_first_then_is_refused_and_cancel_finds_every_job(self):
        # The check of what is missing takes a while; the tasks hold.
        dirblur = os.path.join(self.out, "slow-dirblur")
        with open(dirblur, "w") as f:
            f.write(f"""#!/bin/sh
if [ -n "${{SLURM_ARRAY_TASK_ID:-}}" ]; then
  while [ ! -e {self.out}/go ]; do sleep 0.1; done
fi
case " $* " in *" --dry-run --skip-existing "*) touch {self.out}/deciding; sleep 2;; esac
exec {DIRBLUR} "$@"
""")
        os.chmod(dirblur, 0o755)
        try:
            first = subprocess.Popen(self.submit_command(("--chunk", "6"), dirblur), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, cwd=self.root)
            deadline = time.monotonic() + SHOT_TIMEOUT
            while not os.path.exists(os.path.join(self.out, "deciding")) and time.monotonic() < deadline:
                time.sleep(0.05)
            second = self.submit("--chunk", "6", dirblur=dirblur)
            out, err = first.communicate(timeout=SHOT_TIMEOUT)
            self.assertEqual(first.returncode, 0, err)
            array = int(re.search(r"as job array (\d+)", out).group(1))
            self.assertEqual(second.returncode, 2, second.stderr)
            self.assertIn("waiting for another submit of shot", second.stderr)
            self.assertIn(f"shot is queued already, as job {array} ", second.stderr)
            self.assertEqual(len(self.record()["attempts"]), 1)
            self.assertEqual(len(re.findall(r"dirblur-shot ", queue())), 4)

            # A job of the shot that its record does not name is cancelled too.
            path = os.path.join(self.logs, "shot.farm.json")
            record = self.record()
            record["attempts"] = []
            with open(path, "w") as f:
                json.dump(record, f)
            cancelled = run([FARM, "cancel", self.logs])
            self.assertEqual(cancelled.returncode, 0, cancelled.stderr)
            self.assertNotIn("dirblur-shot", queue())
        finally:
            self.release()

    def test_a_last_job_of_another_attempt_does_nothing(self):
        shot = self.submit("--chunk", "6", "--wait")
        self.assertEqual(shot.returncode, 0, shot.stderr)
        os.remove(self.output(1003))
        before = self.record()
        late = run([FARM, "_finish", os.path.join(self.logs, "shot.farm.json")],
                   env=dict(os.environ, SLURM_JOB_ID="999999"))
        self.assertEqual(late.returncode, 0, late.stderr)
        self.assertIn("does nothing", late.stdout)
        self.assertEqual(self.record(), before)
        self.assertNotIn("dirblur-shot", queue())


class CancelTest(ClusterShot):
    def test_cancel_mid_shot_stops_it_for_good_and_a_submit_resumes_it(self):
        # Task 0 renders; tasks 1 and 2 hold while they run, task 3 waits.
        shot = self.submit_in_background("--chunk", "6", "--max-running", "2",
                                         dirblur=self.holding_dirblur([1, 2, 3]))
        try:
            status = self.status_when("6 done, 12 running, 6 waiting")
            self.assertIn("24 frames: 6 done, 12 running, 6 waiting, 0 failed", status)
            self.assertIn("waiting: 1019-1024 (JobArrayTaskLimit: at most --max-running tasks", status)
            # A frame cut short after its task ended is not present.
            with open(self.output(1001), "r+b") as f:
                f.truncate(100)
            cancelled = run([FARM, "cancel", self.logs])
        finally:
            self.release()
            out, err = shot.communicate(timeout=SHOT_TIMEOUT)
        self.assertEqual(cancelled.returncode, 0, cancelled.stderr)
        self.assertIn("cancelled shot: 5 of 24 frames present", cancelled.stdout)
        self.assertEqual(shot.returncode, 143, out + err)
        self.assertNotIn("dirblur-shot", queue())
        # Nothing runs afterwards: no task, no attempt queued again.
        time.sleep(3)
        self.assertNotIn("dirblur-shot", queue())
        self.assertEqual(len(self.record()["attempts"]), 1)
        self.assertEqual(sorted(f for f in range(FIRST, LAST + 1) if os.path.exists(self.output(f))),
                         list(range(FIRST, FIRST + 6)))
        status = self.status()
        self.assertIn("24 frames: 5 done, 0 failed, 18 cancelled, 1 missing\n  cancelled: 1007-1024\n"
                      "  missing: 1001 (written by task 0 of job ", status)
        self.assertRegex(status, r"result: exit 143: cancelled at .* \(dirblur farm cancel\)")

        # A last job or a task that starts after the cancel does nothing.
        record = os.path.join(self.logs, "shot.farm.json")
        late = [([FARM, "_finish", record], {}), ([FARM, "_task", record], {"SLURM_ARRAY_TASK_ID": "3"})]
        for args, env in late:
            result = run(args, env=dict(os.environ, **env))
            self.assertEqual(result.returncode, 143, result.stdout + result.stderr)
        self.assertEqual(len(self.record()["attempts"]), 1)
        self.assertFalse(os.path.exists(self.output(LAST)))
        self.assertNotIn("dirblur-shot", queue())

        resumed = self.submit("--chunk", "6", "--wait")
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        self.assertIn("19 of 24 frames in 4 tasks", resumed.stdout)
        self.assert_matches_reference()
        self.assertIn("24 frames: 24 done, 0 failed\n  result: exit 0", self.status())
        # The record keeps the cancelled attempt and its result beside the resumed one.
        record = self.record()
        self.assertEqual([a["tasks"] for a in record["attempts"]], [[0, 1, 2, 3], [0, 1, 2, 3]])
        self.assertTrue(record["attempts"][0]["cancelled"])
        self.assertEqual([r["code"] for r in record["results"]], [143, 0])


    def test_a_shot_whose_jobs_were_cancelled_by_hand_says_it_has_no_result(self):
        shot = self.submit_in_background("--chunk", "6", dirblur=self.holding_dirblur([1]))
        try:
            self.status_when("18 done, 6 running")
            attempt = self.record()["attempts"][0]
            subprocess.run(["scancel", str(attempt["array"]), str(attempt["finish"])], check=True)
        finally:
            self.release()
            out, err = shot.communicate(timeout=SHOT_TIMEOUT)
        self.assertEqual(shot.returncode, 1, out + err)
        self.assertIn(f"job {attempt['finish']} ended without a result", err)
        status = self.status()
        self.assertIn(f"no result: the last job {attempt['finish']} has left the queue without one (CANCELLED); "
                      "submit the shot again", status)
        self.assertNotIn("the result comes from", status)


class SoakTest(ClusterShot):
    """A shot of 100 frames under faults: renders killed and tasks cancelled
    with SIGKILL at random, an output damaged, a cancel half-way, then two
    submits at once to resume it."""

    FRAMES = range(FIRST, FIRST + 100)

    def slow_dirblur(self):
        """A dirblur whose tasks render one frame at a time, a little apart,
        and die with the render when it is killed."""
        path = os.path.join(self.out, "slow-dirblur")
        with open(path, "w") as f:
            f.write(f"""#!/bin/bash
[ -n "${{SLURM_ARRAY_TASK_ID:-}}" ] || exec {DIRBLUR} "$@"
args=(); frames=
while [ $# -gt 0 ]; do
  if [ "$1" = --frames ]; then frames=$2; shift 2; else args+=("$1"); shift; fi
done
case "$frames" in *[!0-9-]*|"") exec {DIRBLUR} "${{args[@]}}" ${{frames:+--frames "$frames"}};; esac
code=0
for frame in $(seq "${{frames%-*}}" "${{frames#*-}}"); do
  sleep 0.2
  {DIRBLUR} "${{args[@]}}" --frames "$frame"; c=$?
  [ $c -gt 128 ] && kill -KILL $$
  [ $c -gt $code ] && code=$c
done
exit $code
""")
        os.chmod(path, 0o755)
        return path

    def renders(self):
        """The renders of the shot's tasks running now (slow-dirblur), by process id."""
        pids = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                with open(f"/proc/{entry}/environ", "rb") as f:
                    in_task = b"\0SLURM_ARRAY_TASK_ID=" in b"\0" + f.read()
            except OSError:
                continue
            if in_task and any(a.endswith(b"/slow-dirblur") for a in args[:2]):
                pids.append(int(entry))
        return sorted(pids)

    def faults(self, rng, count):
        """`count` times, a little apart: a running task cancelled with
        SIGKILL, or a render of the shot killed. How many of each were done."""
        done = {"tasks cancelled": 0, "renders killed": 0}
        for _ in range(count):
            time.sleep(rng.uniform(0.4, 1.2))
            tasks = sorted(line.split()[0] for line in queue().splitlines() if " dirblur-shot RUNNING" in line)
            renders = self.renders()
            if rng.random() < 0.5 and tasks:
                subprocess.run(["scancel", "--signal=KILL", rng.choice(tasks)])
                done["tasks cancelled"] += 1
            elif renders:
                try:
                    os.kill(rng.choice(renders), 9)
                    done["renders killed"] += 1
                except ProcessLookupError:
                    pass
        return done

    def test_every_frame_is_rendered_once_and_equals_the_render_in_one_process(self):
        rng = random.Random(SOAK_SEED)
        inputs, reference = os.path.join(self.out, "in"), os.path.join(self.out, "reference")
        os.makedirs(inputs)
        for frame in self.FRAMES:
            with open(os.path.join(inputs, f"shot.{frame}.png"), "wb") as f:
                f.write(frame_picture(FIRST + (frame - FIRST) % 24))
        frames = f"{self.FRAMES[0]}-{self.FRAMES[-1]}"
        local = run([DIRBLUR, "render", os.path.join(inputs, "shot.####.png"), "--frames", frames,
                     "-o", os.path.join(reference, "shot.####.png"), "--quiet"] + LOOK)
        self.assertEqual(local.returncode, 0, local.stderr)
        command = [FARM, "submit", os.path.join(inputs, "shot.####.png"), "--frames", frames, "-o",
                   os.path.join(self.out, "shot.####.png"), "--dirblur", self.slow_dirblur(), "--chunk", "10",
                   "--retries", "8"] + LOOK
        first = run(command)
        self.assertEqual(first.returncode, 0, first.stderr)
        faults = self.faults(rng, 6)
        damaged = min(f for f in self.FRAMES if os.path.exists(self.output(f)))
        with open(self.output(damaged), "r+b") as f:
            f.truncate(50)
        cancelled = run([FARM, "cancel", self.logs])
        self.assertEqual(cancelled.returncode, 0, cancelled.stderr)
        self.assertNotIn("dirblur-shot", queue())

        submits = [subprocess.Popen(command + ["--wait"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                   for _ in range(2)]
        faults = {kind: n + self.faults(rng, 8)[kind] for kind, n in faults.items()}
        ended = [p.communicate(timeout=SHOT_TIMEOUT) + (p.returncode,) for p in submits]
        self.assertEqual(sorted(code for _, _, code in ended), [0, 2], ended)
        self.assertIn("is queued already, as job", [err for _, err, code in ended if code == 2][0])
        retries = sum(1 for attempt in self.record()["attempts"] if attempt["by"] == "retry")
        print(f"\nsoak (seed {SOAK_SEED}): " + ", ".join(f"{n} {kind}" for kind, n in faults.items())
              + f", {retries} attempts queued again", file=sys.stderr)
        self.assertGreater(retries, 0, "no fault made the shot retry")

        for frame in self.FRAMES:
            self.assertEqual(read(self.output(frame)), read(os.path.join(reference, f"shot.{frame}.png")),
                             f"frame {frame} differs from the render in one process")
        # Once each, but the damaged frame; a frame whose render was killed
        # the moment it was written has no line of it (and is kept after).
        counts = rendered_counts(self.logs)
        twice = {f: n for f, n in counts.items() if n > (2 if f == damaged else 1)}
        self.assertEqual(twice, {}, "frames rendered more than once")
        unlogged = [f for f in self.FRAMES if f not in counts]
        self.assertLessEqual(len(unlogged), 2, f"frames without a render in the logs: {unlogged}")
        self.assertFalse([n for n in os.listdir(self.out) if n.startswith(".")], "temporary files left")


class RefusalTest(ClusterShot):
    def test_shots_that_cannot_render_are_refused_before_queueing_leaving_nothing(self):
        blocker = os.path.join(self.root, "a-file")
        with open(blocker, "w"):
            pass
        # The shot's output folder does not exist: a refusal must not make it.
        self.out = os.path.join(self.out, "new", "out")
        cases = [
            # name, arguments, input pattern, exit code, message
            ("chunk of none", ["--chunk", "0"], None, 2, "--chunk: '0' is not a whole number of at least 1"),
            ("threads of its own", ["--threads", "4"], None, 2, "--threads is set from --cpus-per-task"),
            ("unknown render flag", ["--no-such-flag"], None, 2, "--no-such-flag"),
            ("too many tasks", ["--chunk", "2"], None, 2, "--chunk 3 or more"),
            ("an input missing", [], os.path.join(self.root, "in", "shot.####.gone.png"), 3, "missing"),
            ("output under a file", ["-o", os.path.join(blocker, "shot.####.png")], None, 2, "a-file"),
            ("log folder under a file", ["--log-dir", os.path.join(blocker, "logs")], None, 2, "a-file"),
        ]
        for name, args, pattern, code, message in cases:
            with self.subTest(name):
                result = self.submit(*args, input_pattern=pattern)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("dirblur-shot", queue())
                self.assertFalse(os.path.exists(os.path.dirname(self.out)), "a folder was left")

    def test_status_and_cancel_of_no_shot_are_refused(self):
        cases = [
            # arguments, message
            (["status", self.out], "no shot recorded here"),
            (["status", os.path.join(self.out, "gone")], "no such log folder or shot record"),
            (["cancel"], "cancel takes the shot's log folder or record"),
            (["cancel", os.path.join(self.out, "gone.farm.json")], "no such log folder or shot record"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args[:1])):
                result = run([FARM] + args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)


def rendered_counts(logs):
    """{frame: how many times the task logs in the folder `logs` say it was rendered}."""
    counts = {}
    for name in os.listdir(logs):
        if re.fullmatch(r".*\.\d+_\d+\.log", name):
            for frame in re.findall(r"^\S+ dirblur-farm: task \d+(?: \(run \d+\))?: frame (\d+) rendered ",
                                    read(os.path.join(logs, name)).decode(), re.M):
                counts[int(frame)] = counts.get(int(frame), 0) + 1
    return counts


def render_locally(look, folder):
    """The shot rendered in one process with `look`, into a new folder in `folder`."""
    out = tempfile.mkdtemp(prefix="local.", dir=folder)
    result = run([DIRBLUR, "render", os.path.join(ROOT, "in", "shot.####.png"), "--frames", f"{FIRST}-{LAST}",
                  "-o", os.path.join(out, "shot.####.png"), "--quiet"] + look, cwd=ROOT)
    if result.returncode != 0:
        raise RuntimeError(f"the render in one process failed: {result.stderr}")
    return out


if __name__ == "__main__":
    unittest.main(verbosity=2)
