#!/usr/bin/env python3
"""Checks that no source file includes across a boundary its target does not
link.

    check_includes.py TARGETS_FILE SOURCE_DIR

TARGETS_FILE is written by CMake: one line per target of ours,
"name|paths it owns|targets it links", lists separated by ";". A path is a
folder ("render/") or a single file ("host/handle_memory.h"); a file belongs
to the target owning the longest path that matches it. A quoted include of a
file of ours must belong to the including file's own target or to one that
target links, directly or through others.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_targets(path):
    owns, links = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, owned, linked = line.split("|")
            owns[name] = [p for p in owned.split(";") if p]
            links[name] = [l for l in linked.split(";") if l]
    return owns, links


def closure(name, links, known):
    seen, todo = set(), [name]
    while todo:
        t = todo.pop()
        for l in links.get(t, []):
            if l in known and l not in seen:
                seen.add(l)
                todo.append(l)
    return seen


def main():
    targets_file, root = sys.argv[1], sys.argv[2]
    owns, links = read_targets(targets_file)
    paths = sorted(((p, t) for t, ps in owns.items() for p in ps), key=lambda pt: -len(pt[0]))

    def owner(rel):
        for p, t in paths:
            if rel == p or (p.endswith("/") and rel.startswith(p)):
                return t
        return None

    reach = {t: closure(t, links, owns) | {t} for t in owns}
    folders = {p.split("/")[0] for p, _ in paths}
    faults = []
    for folder in sorted(folders):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for fname in sorted(files):
                if not fname.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, fname), root).replace(os.sep, "/")
                source = owner(rel)
                if source is None:
                    continue
                with open(os.path.join(root, rel), encoding="utf-8") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        target = owner(m.group(1))
                        if target is not None and target not in reach[source]:
                            faults.append(f"{rel}:{number}: includes {m.group(1)} of {target}, "
                                          f"which {source} does not link")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"include boundaries hold for {len(owns)} targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())
