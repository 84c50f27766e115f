#!/usr/bin/env python3
"""A stand-in for `dirblur render` over numbered sequences, for the cluster
tests while the tool itself cannot render sequences yet.

It takes the tool's sequence arguments (an input pattern with ####, %04d or
@@@@; --frames; -o with a pattern or a folder; --skip-existing, --dry-run,
--threads, --quiet, --json) and "renders" a frame by copying its input,
through a hidden temporary file renamed into place, with the tool's exit
codes: 0 every frame present, 1 a frame failed to write, 2 bad usage, 3 an
input missing. Every other --flag=value is accepted and ignored.
"""
import json
import os
import re
import sys
import tempfile

PATTERN = re.compile(r"(#+|@+|%0?(\d*)d)")


def usage(message):
    print(f"dirblur: {message}", file=sys.stderr)
    sys.exit(2)


def frame_list(text):
    frames = []
    for part in text.split(","):
        m = re.fullmatch(r"(-?\d+)(?:-(-?\d+)(?:x(\d+))?)?", part)
        if not m:
            usage(f"--frames: '{text}' is not a frame list")
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else first
        step = int(m.group(3) or 1)
        if last < first or step < 1:
            usage(f"--frames: '{text}' is not a frame list")
        frames.extend(range(first, last + 1, step))
    return sorted(set(frames))


def expand(pattern, frame):
    def digits(m):
        token = m.group(1)
        width = 4 if token == "#" else len(token) if token[0] in "#@" else int(m.group(2) or 1)
        return f"{frame:0{width}d}"
    return PATTERN.sub(digits, pattern, count=1)


def main(argv):
    if not argv or argv[0] != "render":
        usage("only 'render' is stood in for")
    inputs, output, frames = [], None, None
    flags = set()
    args = argv[1:]
    i = 0
    while i < len(args):
        arg = args[i]
        if arg in ("-o", "--output"):
            output = args[i + 1]
            i += 1
        elif arg == "--frames":
            frames = frame_list(args[i + 1])
            i += 1
        elif arg == "--threads":
            i += 1
        elif arg in ("--skip-existing", "--dry-run", "--quiet", "--json"):
            flags.add(arg)
        elif arg.startswith("--") and "=" in arg:
            pass
        elif arg.startswith("-"):
            usage(f"unknown option '{arg}'")
        else:
            inputs.append(arg)
        i += 1
    if len(inputs) != 1 or not PATTERN.search(inputs[0]) or output is None:
        usage("give one input pattern and -o OUTPUT")
    pattern = inputs[0]
    if frames is None:
        folder = os.path.dirname(pattern) or "."
        regex = re.escape(os.path.basename(pattern))
        regex = PATTERN.sub(lambda m: r"(\d+)", regex.replace(r"\#", "#").replace(r"\%", "%"), count=1)
        frames = sorted(int(m.group(1)) for m in map(re.compile(regex).fullmatch, os.listdir(folder)) if m)
    out_pattern = os.path.join(output, os.path.basename(pattern)) if output.endswith("/") or os.path.isdir(output) \
        else output
    plan = [(f, expand(pattern, f), expand(out_pattern, f)) for f in frames]
    if "--skip-existing" in flags:
        plan = [p for p in plan if not os.path.exists(p[2])]
    missing = [p for p in plan if not os.path.isfile(p[1])]
    if "--dry-run" in flags:
        if missing:
            print(f"dirblur: frame {missing[0][0]}: input {missing[0][1]} does not exist", file=sys.stderr)
            return 3
        for f, src, dst in plan:
            print(f"{f}\t{src}\t{dst}")
        return 0
    worst, done = 0, []
    for f, src, dst in plan:
        if not os.path.isfile(src):
            print(f"dirblur: frame {f}: input {src} does not exist", file=sys.stderr)
            worst = max(worst, 3)
            continue
        try:
            with open(src, "rb") as source:
                data = source.read()
            fd, tmp = tempfile.mkstemp(prefix=f".{os.path.basename(dst)}.tmp-", dir=os.path.dirname(dst) or ".")
            with os.fdopen(fd, "wb") as target:
                target.write(data)
            os.rename(tmp, dst)
            done.append(f)
        except OSError as e:
            print(f"dirblur: frame {f}: {dst}: {e.strerror}", file=sys.stderr)
            worst = max(worst, 1)
    if "--json" in flags:
        print(json.dumps({"done": done}))
    return worst


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
