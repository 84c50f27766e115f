#!/usr/bin/env python3
"""Writes a shot record as dirblur-farm keeps it, for a shot of FRAMES frames
in chunks of 10, to time `dirblur-farm status` on a long shot:

    bench/farm_record.py FOLDER [FRAMES [N]]      (default 10000 frames, N 10)

FOLDER gets out/ (the outputs: every chunk but one in N done, as files of one
byte) and out/farm-logs/ (the record, and each task's log: a line for each
frame a done task rendered, with its output's size and time; the failed
tasks' lines, whose frames are missing). The shot's first attempt has ended;
its second, queued again for the failed chunks, is in no queue, so status
shows them failed.
"""
import json
import os
import sys

folder = os.path.abspath(sys.argv[1])
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
every = int(sys.argv[3]) if len(sys.argv) > 3 else 10
chunk, first, array = 10, 1001, 900001
out, logs = os.path.join(folder, "out"), os.path.join(folder, "out", "farm-logs")
os.makedirs(logs, exist_ok=True)
frames = list(range(first, first + count))
outputs = [os.path.join(out, f"shot.{f}.exr") for f in frames]
tasks = list(range((count + chunk - 1) // chunk))
failed = tasks[every // 2::every]
at = "2026-12-16T10:00:00.000Z"
for task in tasks:
    start = f"{at} dirblur-farm: task {task}: frames {frames[task * chunk]}-{frames[task * chunk + 9]} on node7\n"
    if task in failed:
        with open(os.path.join(logs, f"shot.{array + 2}_{task}.log"), "w") as f:
            f.write(start + f"{at} dirblur render: frame {frames[task * chunk]}: cannot write: no space left on device\n"
                    f"{at} dirblur render: 10 of 10 frames failed\n"
                    f"{at} dirblur-farm: task {task}: exit 1 after 3.0 s\n")
        continue
    lines = [start]
    for frame, path in zip(frames[task * chunk:(task + 1) * chunk], outputs[task * chunk:(task + 1) * chunk]):
        with open(path, "wb") as f:
            f.write(b"x")
        info = os.stat(path)
        lines.append(f"{at} dirblur-farm: task {task}: frame {frame} rendered in 2.31 s "
                     f"({info.st_size} bytes, mtime {info.st_mtime_ns}): {path}\n")
    with open(os.path.join(logs, f"shot.{array}_{task}.log"), "w") as f:
        f.write("".join(lines + [f"{at} dirblur-farm: task {task}: exit 0 after 23.1 s\n"]))
record = {
    "cwd": folder, "user": "nobody", "dirblur": "/usr/bin/dirblur",
    "render_args": ["in/shot.####.exr", "-o", "out/shot.####.exr"],
    "frames_text": f"{first}-{first + count - 1}", "cpus": 4, "max_running": None, "retries": 2,
    "time": None, "partition": None, "look": None, "since": None, "cancelled": None,
    "attempts": [{"array": array, "finish": array + 1, "tasks": tasks},
                 {"array": array + 2, "finish": array + 3, "tasks": failed}],
    "result": None, "frames": frames, "outputs": outputs, "name": "shot", "log_dir": logs,
    "record": os.path.join(logs, "shot.farm.json"), "chunk": chunk,
}
with open(record["record"], "w") as f:
    json.dump(record, f, indent=1)
print(record["record"])
