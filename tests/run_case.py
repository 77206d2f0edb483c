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
  --- nosave             (empty) the case is not run in the saved mode

With --saved (run_case.py --saved BINARY CASEFILE) the utility is first
compiled and written with "-Ww" (the case's arguments with "-Ww FILE"
prepended); then the case runs with the utility replaced by "-f FILE": all
-f options give way to one, or else the utility text does. The case passes
trivially when the first run does not end with status 0 (the utility does
not compile) or when it has a "nosave" section.

With --tokens (run_case.py --tokens BINARY CASEFILE) the case runs twice,
through the execution form and with ORVEK_EVALUATOR=tokens (the token
evaluator for every expression): both runs must meet the case and give the
same standard output, standard error and exit status.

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
            "stderr": [], "exit": 0, "env": {}, "nosave": False}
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
        elif kind == "nosave":
            case["nosave"] = True
        elif kind == "env":
            name, _, value = words[0].partition("=")
            case["env"][name] = value
        else:
            raise SystemExit(f"{path}: unknown section {kind!r}")
    return case


class NotRewritable(Exception):
    pass


def scan_cluster(args, i, letters):
    """Reads the option cluster args[i] as the option reader does; returns
    its options as (letter, argument) pairs (the W options as "Wd", "Ww"),
    the index after it, and whether a letter was refused (which ends the
    cluster; the argument then stays among the operands when nothing of it
    was consumed). `letters` maps each accepted letter to
    whether it takes an argument; "F" is removed from it once used."""
    text = args[i][1:]
    options = []
    i += 1
    pos = 0
    while pos < len(text):
        letter = text[pos]
        pos += 1
        prefix = ""
        takes = letters.get(letter)
        if letter == "W" and "W" in letters:
            if pos == len(text):
                raise NotRewritable("W ending a cluster")
            prefix, letter = "W", text[pos]
            pos += 1
            takes = {"d": False, "w": True}.get(letter)
            if takes is None:
                raise NotRewritable(f"W{letter}")
        if takes is None:
            return options, i, True
        argument = None
        if takes:
            rest = text[pos:]
            if rest.startswith("("):
                close = rest.find(")")
                if close < 0:
                    argument, pos = rest[1:], len(text)
                else:
                    argument, pos = rest[1:close], pos + close + 1
            elif rest:
                argument, pos = rest, len(text)
            elif i < len(args):
                argument = args[i]
                i += 1
            else:
                return options, i, True
        if letter == "F" and not prefix:
            del letters["F"]
        options.append((prefix + letter, argument))
    return options, i, False


def saved_arguments(args, saved):
    """The arguments with the utility (the -f files, or else the utility
    text: the first argument no option consumed) replaced by "-f saved"."""
    letters = {"f": True, "v": True, "F": True, "W": False}
    out = []
    placed = False
    text_index = None
    ended = False
    dash_index = None
    i = 0
    while i < len(args):
        arg = args[i]
        if ended or not arg.startswith("-") or arg in ("-", "--"):
            if not ended and arg == "--":
                # "--" ends the options and is dropped; options must stay before it.
                ended = True
                dash_index = len(out)
                out.append(arg)
                i += 1
                continue
            if text_index is None and arg != "":
                text_index = len(out)
            out.append(arg)
            i += 1
            continue
        options, after, refused = scan_cluster(args, i, letters)
        if refused and not options and text_index is None:
            text_index = len(out)
        if not any(letter == "f" for letter, _ in options):
            out.extend(args[i:after])
        elif refused:
            raise NotRewritable("-f in a cluster with a refused letter")
        else:
            for letter, argument in options:
                if letter == "f":
                    if not placed:
                        out.extend(["-f", saved])
                        placed = True
                    continue
                out.append("-" + letter)
                if argument is not None:
                    out.append(argument)
        i = after
    if placed:
        return out
    if text_index is None:
        raise NotRewritable("no utility text")
    rest = out[:text_index] + out[text_index + 1:]
    at = text_index if dash_index is None else min(text_index, dash_index)
    return rest[:at] + ["-f", saved] + rest[at:]


def write_files(case, work):
    """Creates the case's files in the working directory."""
    for name, body in case["files"].items():
        target = os.path.join(work, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(body.encode("latin-1"))


def run(binary, args, work, case, evaluator=None):
    env = dict(os.environ)
    env.pop("ORVEK", None)
    env.pop("ORVEK_EVALUATOR", None)
    if evaluator:
        env["ORVEK_EVALUATOR"] = evaluator
    env.update(case["env"])
    return subprocess.run([binary] + args, cwd=work, env=env,
                          input=case["stdin"].encode("latin-1"),
                          capture_output=True, timeout=300)


def compare(case, proc):
    failures = []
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
    return failures, err


# What the sanitizer runtime writes of its own (with process numbers and
# addresses) is no output of the utility.
SANITIZER_NOTE = re.compile(rb"^==\d+==.*\n(False positive error reports may follow\n"
                            rb"For details see \S+\n)?", re.M)


def evaluators_differ(form, tokens):
    """What differs between the run through the execution form and the run
    through the token evaluator."""
    differences = []
    for name, a, b in (("standard output", form.stdout, tokens.stdout),
                       ("standard error", SANITIZER_NOTE.sub(b"", form.stderr),
                        SANITIZER_NOTE.sub(b"", tokens.stderr))):
        if a != b:
            diff = difflib.unified_diff(a.decode("latin-1").splitlines(keepends=True),
                                        b.decode("latin-1").splitlines(keepends=True),
                                        "execution form", "token evaluator")
            differences.append(f"{name} differs:\n" + "".join(diff))
    if form.returncode != tokens.returncode:
        differences.append(f"exit status {form.returncode} through the execution form,"
                           f" {tokens.returncode} through the token evaluator")
    return differences


def run_both_evaluators(binary, path, case):
    runs = []
    for evaluator in (None, "tokens"):
        with tempfile.TemporaryDirectory(prefix="orvek-case-") as work:
            write_files(case, work)
            try:
                runs.append(run(binary, case["args"], work, case, evaluator))
            except subprocess.TimeoutExpired:
                print(f"{path}: timed out" + (" (token evaluator)" if evaluator else ""))
                return 1
    failures, err = compare(case, runs[1])
    failures += evaluators_differ(runs[0], runs[1])
    if failures:
        print(f"FAILED case {path} (token evaluator)")
        print("arguments:", case["args"])
        for f in failures:
            print(f)
        print("--- standard error of the token evaluator ---")
        print(err)
        return 1
    return 0


def main():
    saved_mode = len(sys.argv) > 1 and sys.argv[1] == "--saved"
    if saved_mode:
        del sys.argv[1]
    tokens_mode = len(sys.argv) > 1 and sys.argv[1] == "--tokens"
    if tokens_mode:
        del sys.argv[1]
    binary, path = os.path.abspath(sys.argv[1]), sys.argv[2]
    case = parse(path)
    if tokens_mode:
        return run_both_evaluators(binary, path, case)
    if saved_mode and case["nosave"]:
        return 0
    args = case["args"]
    with tempfile.TemporaryDirectory(prefix="orvek-case-") as work, \
            tempfile.TemporaryDirectory(prefix="orvek-saved-") as keep:
        write_files(case, work)
        try:
            if saved_mode:
                saved = os.path.join(keep, "saved.bin")
                # "--lint" must stay the first argument.
                lead = args[:1] if args[:1] == ["--lint"] else []
                args = args[len(lead):]
                first = run(binary, lead + ["-Ww", saved] + args, work, case)
                first_err = first.stderr.decode("latin-1")
                if "Sanitizer" in first_err or "runtime error:" in first_err:
                    print(f"FAILED case {path} (writing the saved form)")
                    print(first_err)
                    return 1
                if first.returncode != 0:
                    return 0
                try:
                    args = lead + saved_arguments(args, saved)
                except NotRewritable as why:
                    print(f"FAILED case {path}: arguments not rewritable for the saved"
                          f" mode ({why}); mark it nosave")
                    return 1
            proc = run(binary, args, work, case)
        except subprocess.TimeoutExpired:
            print(f"{path}: timed out")
            return 1
    failures, err = compare(case, proc)
    if failures:
        print(f"FAILED case {path}" + (" (saved mode)" if saved_mode else ""))
        print("arguments:", args)
        for f in failures:
            print(f)
        print("--- actual standard error ---")
        print(err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
