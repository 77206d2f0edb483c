#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the end-to-end cases
(tests/cases) and the examples (examples/).

  usage: make_seeds.py ORVEK_BINARY OUT_DIR

OUT_DIR/<target>/ gets one file per seed: utility texts for compile and run,
expressions with a text for regex, separators with data for records, and the
saved internal forms of the utilities (written by ORVEK_BINARY -Ww) for
saved.
"""
import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import run_case  # noqa: E402


def utilities():
    """Utility texts and the inputs that go with them."""
    out = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests/cases/**/*.case"), recursive=True)):
        try:
            case = run_case.parse(path)
        except SystemExit:
            continue
        stdin = case["stdin"]
        for name, body in case["files"].items():
            if name.endswith(".awk") or "{" in body:
                out.append((body, stdin))
        for arg in case["args"]:
            if "{" in arg and not arg.startswith("-"):
                out.append((arg, stdin))
                break
    for path in sorted(glob.glob(os.path.join(ROOT, "examples/**/*.awk"), recursive=True)):
        with open(path, encoding="latin-1") as f:
            out.append((f.read(), ""))
    return out


def write(directory, data):
    os.makedirs(directory, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1", "replace")
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    binary, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    units = utilities()
    regexes = set()
    for text, stdin in units:
        write(os.path.join(out, "compile"), text)
        write(os.path.join(out, "run"), text)
        for m in re.finditer(r"/((?:[^/\\\n]|\\.)+)/", text):
            regexes.add((m.group(1), stdin.split("\n")[0] if stdin else "abc 123 xyz"))
    for k, (rx, subject) in enumerate(sorted(regexes)):
        write(os.path.join(out, "regex"), bytes([k % 16]) + (rx + "\n" + subject).encode("latin-1", "replace"))
    data = "a b c\n1,2,3\n\nx  y\tz\nlast"
    for rs, fs, fw, rl in [("", "", "", ""), ("\n\n", ",", "", ""), ("[;:]+", "[ ,]", "", ""),
                           ("\n", " ", "2 3 1", ""), ("", "", "", "4"), ("x", "\t", "", "0"),
                           ("{_z}+", "(a|b)*", "1 1 1 1", "")]:
        write(os.path.join(out, "records"), "\0".join([rs, fs, fw, rl, data]))
    for text, stdin in units:
        with tempfile.TemporaryDirectory() as work:
            prog = os.path.join(work, "p.awk")
            form = os.path.join(work, "form.bin")
            with open(prog, "w", encoding="latin-1", errors="replace") as f:
                f.write(text)
            try:
                subprocess.run([binary, "-Ww", form, "-f", prog], cwd=work, capture_output=True,
                               timeout=10)
            except subprocess.TimeoutExpired:
                continue
            if os.path.exists(form):
                with open(form, "rb") as f:
                    write(os.path.join(out, "saved"), f.read())
    for target in ("compile", "run", "regex", "records", "saved"):
        d = os.path.join(out, target)
        print(f"{d}: {len(os.listdir(d)) if os.path.isdir(d) else 0} seeds")


if __name__ == "__main__":
    main()
