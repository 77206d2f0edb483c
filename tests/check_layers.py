#!/usr/bin/env python3
"""Checks that the source folders form layers: a file includes headers of its
own folder or of folders below it, never above. The order, from the floor up,
is LAYERS; a folder missing from it is reported too, so a new folder gets its
place deliberately."""
import os
import re
import sys

LAYERS = ["base", "platform", "regex", "values", "io", "interp", "builtins", "compiler", "run",
          "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in rank:
            faults.append(f"src/{folder}: not in the layer order")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="latin-1") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target not in rank:
                        faults.append(f"src/{folder}/{name}:{number}: includes unknown folder {target}")
                    elif rank[target] > rank[folder]:
                        faults.append(f"src/{folder}/{name}:{number}: {folder} includes {target}, "
                                      f"which lies above it")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layer order: " + " < ".join(LAYERS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
