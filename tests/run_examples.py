#!/usr/bin/env python3
"""Runs the documented examples against an orvek binary and compares output.

Usage:
    run_examples.py BINARY [-v] [PATH ...]

PATH is an example folder, a folder of example folders (examples/), or a
Markdown file. Without PATH the checker runs examples/, docs/reference.md and
README.md of the repository that holds this script. It exits with 0 when every
example matches, 1 with a readable diff for each mismatch, 2 on bad usage or a
malformed example.

Every command runs through /bin/sh in a fresh temporary directory, with
`orvek` on PATH (a link to BINARY), standard input from /dev/null unless the
command redirects it, no controlling terminal, TZ=UTC, LC_ALL=C, and ORVEK,
ORVEK_PRN and ORVEK_AUX removed from the environment. What a command
"prints" is what it writes to standard output and standard error, both sent
into one pipe (as `2>&1` would), with every copy of the start-up banner (the
text `orvek --version` prints) taken out. Orvek flushes its standard output
before it writes an error report, so reports come after the output that
preceded them.

Example folders (examples/NAME/):
    cmd            the command line(s), as a user would type them in the
                   folder; usually "orvek -f NAME.awk input.txt"
    expected.out   what the command prints (see above), byte for byte
    expected.exit  optional: the expected exit status (default 0)
    setup          optional: shell commands run first (mkdir, touch -d,
                   chmod ...), for facts that files in git cannot carry
    anything else  utility files and sample input; the whole folder is copied
                   into the temporary directory before setup and cmd run

Markdown files: a code block is run only when it is marked, in one of two
ways:
  1. a fenced block whose info string holds the word "run", e.g. ```sh run
  2. any block (fenced or indented) preceded by the line <!-- run -->
     (blank lines may stand between)

Inside a marked block, one of two styles (the block's own choice):
  prompt style  - any line beginning with "$ " starts a command; lines that
                  begin with "> " continue it (as a shell's secondary prompt);
                  every other line is expected output of the command before
                  it. A command with no lines after it must print nothing.
                  Blank lines at the end of a command's output are layout
                  and are not compared.
  comment style - when no line begins with "$ ": lines beginning with "#"
                  are expected output of the command before them ("# " or
                  "#" removed), every other non-blank line is a command.

All marked blocks of one Markdown file run in order in one temporary
directory, so a file created by one block is there for the next. The exit
status of a command is not checked by itself; show it where it matters with
"; echo $?" on the command line.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 20


class Malformed(Exception):
    pass


class Runner:
    def __init__(self, binary):
        self.binary = os.path.abspath(binary)
        self.bindir = tempfile.mkdtemp(prefix="orvek-examples-bin-")
        os.symlink(self.binary, os.path.join(self.bindir, "orvek"))
        self.env = dict(os.environ)
        for name in ("ORVEK", "ORVEK_PRN", "ORVEK_AUX"):
            self.env.pop(name, None)
        self.env["PATH"] = self.bindir + os.pathsep + self.env.get("PATH", "")
        self.env["TZ"] = "UTC"
        self.env["LC_ALL"] = "C"
        self.banner = self._banner()

    def _banner(self):
        out = subprocess.run([self.binary, "--version"], capture_output=True,
                             timeout=TIMEOUT, env=self.env)
        return out.stdout.decode("latin-1")

    def close(self):
        shutil.rmtree(self.bindir, ignore_errors=True)

    def shell(self, command, cwd):
        """Runs one command line; returns (printed text, exit status)."""
        try:
            out = subprocess.run(["/bin/sh", "-c", command], cwd=cwd,
                                 env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=TIMEOUT,
                                 start_new_session=True)
        except subprocess.TimeoutExpired:
            return f"[timed out after {TIMEOUT} s]\n", -1
        text = out.stdout.decode("latin-1")
        if self.banner:
            text = text.replace(self.banner, "")
        return text, out.returncode


def diff(expected, actual, label):
    lines = difflib.unified_diff(expected.splitlines(keepends=True),
                                 actual.splitlines(keepends=True),
                                 "expected", "actual", lineterm="")
    body = "".join(l if l.endswith("\n") else l + "\n" for l in lines)
    return f"--- {label}\n{body}"


# ---------------------------------------------------------------------------
# Example folders

def run_folder(runner, folder):
    """Returns a list of failure reports (empty when the example matches)."""
    name = os.path.basename(os.path.normpath(folder))
    cmd_path = os.path.join(folder, "cmd")
    expected_path = os.path.join(folder, "expected.out")
    if not os.path.isfile(cmd_path) or not os.path.isfile(expected_path):
        raise Malformed(f"{folder}: needs the files cmd and expected.out")
    with open(cmd_path, encoding="latin-1") as f:
        command = f.read()
    with open(expected_path, encoding="latin-1", newline="") as f:
        expected = f.read()
    want_exit = 0
    exit_path = os.path.join(folder, "expected.exit")
    if os.path.isfile(exit_path):
        with open(exit_path) as f:
            want_exit = int(f.read().strip())
    work = tempfile.mkdtemp(prefix=f"orvek-example-{name}-")
    try:
        shutil.copytree(folder, work, dirs_exist_ok=True, symlinks=True)
        setup = os.path.join(work, "setup")
        if os.path.isfile(setup):
            text, status = runner.shell("set -e\n. ./setup", work)
            if status != 0:
                return [f"--- examples/{name}: setup failed ({status})\n{text}"]
        actual, status = runner.shell(command, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failures = []
    if actual != expected:
        failures.append(diff(expected, actual, f"examples/{name}"))
    if status != want_exit:
        failures.append(f"--- examples/{name}: exit status {status}, "
                        f"expected {want_exit}\n")
    return failures


def example_folders(path):
    if os.path.isfile(os.path.join(path, "cmd")):
        return [path]
    return sorted(os.path.join(path, d) for d in os.listdir(path)
                  if os.path.isfile(os.path.join(path, d, "cmd")))


# ---------------------------------------------------------------------------
# Markdown files

FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*(.*)$")
MARK = re.compile(r"^\s*<!--\s*run\s*-->\s*$")


def marked_blocks(text):
    """Yields (line number, block lines) for every marked code block."""
    lines = text.split("\n")
    i = 0
    marked = False
    while i < len(lines):
        line = lines[i]
        if MARK.match(line):
            marked = True
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            indent, delim, info = fence.groups()
            start = i + 1
            j = start
            while j < len(lines) and not lines[j].strip().startswith(delim):
                j += 1
            body = [l[len(indent):] if l.startswith(indent) else l.lstrip()
                    for l in lines[start:j]]
            if marked or "run" in info.split():
                yield start, body
            marked = False
            i = j + 1
            continue
        if line.startswith("    ") and line.strip():
            start = i
            j = i
            while j < len(lines) and (lines[j].startswith("    ")
                                      or not lines[j].strip()):
                j += 1
            while j > start and not lines[j - 1].strip():
                j -= 1
            if marked:
                yield start + 1, [l[4:] for l in lines[start:j]]
            marked = False
            i = j
            continue
        if line.strip():
            marked = False
        i += 1


def parse_block(lineno, body, where):
    """Returns a list of (line number, command, expected output)."""
    steps = []
    if any(l.startswith("$ ") for l in body):
        for k, l in enumerate(body):
            if l.startswith("$ "):
                steps.append([lineno + k, l[2:], ""])
            elif l.startswith("> ") and steps and not steps[-1][2]:
                steps[-1][1] += "\n" + l[2:]
            elif steps:
                steps[-1][2] += l + "\n"
            elif l.strip():
                raise Malformed(f"{where}:{lineno + k}: output before the "
                                "first command")
        # A block's trailing blank lines are layout, not output.
        for step in steps:
            step[2] = step[2].rstrip("\n") + "\n" if step[2].strip() else ""
    else:
        for k, l in enumerate(body):
            if l.startswith("#"):
                if not steps:
                    raise Malformed(f"{where}:{lineno + k}: output before "
                                    "the first command")
                out = l[1:]
                steps[-1][2] += (out[1:] if out.startswith(" ") else out) + "\n"
            elif l.strip():
                steps.append([lineno + k, l, ""])
    return steps


def run_markdown(runner, path, label):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    failures = []
    count = 0
    work = tempfile.mkdtemp(prefix="orvek-doc-")
    try:
        for lineno, body in marked_blocks(text):
            for line, command, expected in parse_block(lineno, body, label):
                count += 1
                actual, _ = runner.shell(command, work)
                if actual != expected:
                    failures.append(diff(expected, actual,
                                         f"{label}:{line}: $ {command}"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return count, failures


# ---------------------------------------------------------------------------

def main(argv):
    args = [a for a in argv[1:] if a != "-v"]
    verbose = "-v" in argv[1:]
    if not args:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    binary, paths = args[0], args[1:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not paths:
        paths = [os.path.join(root, "examples"),
                 os.path.join(root, "docs", "reference.md"),
                 os.path.join(root, "README.md")]
    if not os.access(binary, os.X_OK):
        print(f"run_examples: {binary} is not an executable", file=sys.stderr)
        return 2
    runner = Runner(binary)
    failures = []
    total = 0
    try:
        for path in paths:
            label = os.path.relpath(path, root) if path.startswith(root) else path
            if os.path.isdir(path):
                for folder in example_folders(path):
                    total += 1
                    result = run_folder(runner, folder)
                    failures += result
                    if verbose:
                        print(("FAIL " if result else "ok   ")
                              + os.path.relpath(folder, root))
            elif os.path.isfile(path):
                count, result = run_markdown(runner, path, label)
                total += count
                failures += result
                if verbose:
                    print(f"{'FAIL' if result else 'ok  '} {label} "
                          f"({count} commands)")
            else:
                print(f"run_examples: no such file: {path}", file=sys.stderr)
                return 2
    except Malformed as e:
        print(f"run_examples: malformed example: {e}", file=sys.stderr)
        return 2
    finally:
        runner.close()
    for failure in failures:
        sys.stdout.write(failure + "\n")
    print(f"{total} examples checked, {len(failures)} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
