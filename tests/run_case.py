#!/usr/bin/env python3
"""Runs one end-to-end case file against the orvek binary.

A case file is a list of sections. Each section starts with a header line
beginning with "--- " and runs to the next header. Lines before the first
header starting with "#" are comments.

  --- args               one line: the arguments, split as a POSIX shell would
  --- stdin              standard input (bytes as written)
  --- file NAME          a file created in the fresh working directory
  --- stdout             the exact expected standard output
  --- stderr             lines that must appear on standard error, in order,
                         each as a substring of one line
  --- exit               the expected exit status (default 0)
  --- env NAME=VALUE     an environment variable for the run (one per header)

A header may end with " -n": the section's final newline is not part of it.
Text sections may use the escapes \\t, \\r, \\x.. and \\\\ when the header ends
with " -e" (for bytes a text editor cannot show).
"""
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile


def decode_escapes(text):
    def repl(m):
        s = m.group(0)
        if s == "\\\\":
            return "\\"
        if s == "\\t":
            return "\t"
        if s == "\\r":
            return "\r"
        if s == "\\n":
            return "\n"
        return chr(int(s[2:], 16))
    return re.sub(r"\\\\|\\t|\\r|\\n|\\x[0-9a-fA-F]{2}", repl, text)


def parse(path):
    with open(path, "rb") as f:
        raw = f.read().decode("latin-1")
    sections = []
    current = None
    for line in raw.splitlines(keepends=True):
        if line.startswith("--- "):
            header = line[4:].rstrip("\n").split()
            current = [header, []]
            sections.append(current)
        elif current is not None:
            current[1].append(line)
        elif line.strip() and not line.startswith("#"):
            raise SystemExit(f"{path}: text before the first section: {line!r}")
    case = {"args": [], "stdin": "", "files": {}, "stdout": None,
            "stderr": [], "exit": 0, "env": {}}
    for header, lines in sections:
        body = "".join(lines)
        flags = set(h for h in header[1:] if h in ("-n", "-e"))
        words = [h for h in header[1:] if h not in ("-n", "-e")]
        if "-n" in flags and body.endswith("\n"):
            body = body[:-1]
        if "-e" in flags:
            body = decode_escapes(body)
        kind = header[0]
        if kind == "args":
            case["args"] = shlex.split(body.strip("\n"))
        elif kind == "stdin":
            case["stdin"] = body
        elif kind == "file":
            case["files"][words[0]] = body
        elif kind == "stdout":
            case["stdout"] = body
        elif kind == "stderr":
            case["stderr"] = [l for l in body.split("\n") if l != ""]
        elif kind == "exit":
            case["exit"] = int(body.strip())
        elif kind == "env":
            name, _, value = words[0].partition("=")
            case["env"][name] = value
        else:
            raise SystemExit(f"{path}: unknown section {kind!r}")
    return case


def main():
    binary, path = os.path.abspath(sys.argv[1]), sys.argv[2]
    case = parse(path)
    failures = []
    with tempfile.TemporaryDirectory(prefix="orvek-case-") as work:
        for name, body in case["files"].items():
            target = os.path.join(work, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(body.encode("latin-1"))
        env = dict(os.environ)
        env.pop("ORVEK", None)
        env.update(case["env"])
        try:
            proc = subprocess.run([binary] + case["args"], cwd=work, env=env,
                                  input=case["stdin"].encode("latin-1"),
                                  capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            print(f"{path}: timed out")
            return 1
    out = proc.stdout.decode("latin-1")
    err = proc.stderr.decode("latin-1")
    if case["stdout"] is not None and out != case["stdout"]:
        diff = difflib.unified_diff(case["stdout"].splitlines(keepends=True),
                                    out.splitlines(keepends=True),
                                    "expected stdout", "actual stdout")
        failures.append("standard output differs:\n" + "".join(diff))
        if out.rstrip("\n") == case["stdout"].rstrip("\n"):
            failures.append("(only the final newlines differ)")
    err_lines = err.split("\n")
    pos = 0
    for want in case["stderr"]:
        while pos < len(err_lines) and want not in err_lines[pos]:
            pos += 1
        if pos == len(err_lines):
            failures.append(f"standard error lacks (in order): {want!r}")
            break
        pos += 1
    if proc.returncode != case["exit"]:
        failures.append(f"exit status {proc.returncode}, expected {case['exit']}")
    if "Sanitizer" in err or "runtime error:" in err:
        failures.append("sanitizer report on standard error")
    if failures:
        print(f"FAILED case {path}")
        print("arguments:", case["args"])
        for f in failures:
            print(f)
        print("--- actual standard error ---")
        print(err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
