#!/usr/bin/env python3
"""Runs every end-to-end case, every example and every benchmark program (on
a small set of its data) under --lint and fails when a lint warning other
than the integer-division note appears: correct utilities must not be
warned about. A case must also keep its standard output and exit status:
--lint adds warnings and changes nothing else.

Usage: lint_clean.py BINARY

The cases under tests/cases/lint/ show the warnings on purpose: they run
without --lint instead, and must then give the same output with no warning.
The few cases listed in ON_PURPOSE below test the very behaviour a warning is
about and may draw that warning. Everything else must run clean.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_case  # noqa: E402

REPO = os.path.dirname(HERE)
WARNING = re.compile(r"^Error \((8\d\d\d)\): (Lint: .*)$")
INTEGER_DIVISION = "8090"

# case (relative to tests/cases) -> the warning it draws on purpose, and why
ON_PURPOSE = {
    os.path.join("compile", "newline_joins_statements_5210.case"):
        ("8030", "shows that a newline does not end a statement"),
    os.path.join("compile", "pattern_calls_with_commas.case"):
        ("8070", "a subscript with the comma operator, as a pattern and as a condition"),
    os.path.join("regex", "group_range_compile.case"):
        ("8080", "an expression whose automaton is too large is refused when first used"),
    os.path.join("regex_funcs", "lone_pattern_error.case"):
        ("8080", "a faulty lone pattern is reported when first used"),
    os.path.join("interp", "input_beyond_32_bits.case"):
        ("8100", "a text with letters after its digits compares as its leading number"),
}


def warnings(stderr):
    lines = stderr.split("\n")
    found = []
    for i, line in enumerate(lines):
        m = WARNING.match(line)
        if m and m.group(1) != INTEGER_DIVISION:
            found.append((m.group(1), "\n".join(lines[i:i + 7])))
    return found


def lint_case(binary, root, path, lint=True):
    """The unexpected warnings of one case, as (case, text) pairs; with
    `lint` false, of the case run without the --lint it starts with."""
    rel = os.path.relpath(path, root)
    case = run_case.parse(path)
    args = case["args"]
    if lint and args[:1] != ["--lint"]:
        args = ["--lint"] + args
    elif not lint and args[:1] == ["--lint"]:
        args = args[1:]
    with tempfile.TemporaryDirectory(prefix="orvek-lint-") as work:
        run_case.write_files(case, work)
        try:
            proc = run_case.run(binary, args, work, case)
        except subprocess.TimeoutExpired:
            return [(rel, "timed out")]
    allowed = ON_PURPOSE.get(rel, (None, None))[0] if lint else None
    found = [(rel, text) for number, text in warnings(proc.stderr.decode("latin-1"))
             if number != allowed]
    # The warnings are all that --lint adds: the output and the exit status
    # stay those of the run without it.
    out = proc.stdout.decode("latin-1")
    if case["stdout"] is not None and out != case["stdout"]:
        found.append((rel, "standard output changed under --lint:\n" + out[:400]))
    if proc.returncode != case["exit"]:
        found.append((rel, f"exit status {proc.returncode} under --lint, expected {case['exit']}"))
    return found


def run_cases(binary):
    root = os.path.join(HERE, "cases")
    runs = []
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith(".case"):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root)
            # The lint cases show warnings on purpose, except the clean ones:
            # they run without --lint, where they must draw none.
            on_purpose = rel.startswith("lint" + os.sep) and not name.startswith("clean")
            runs.append((os.path.join(folder, name), not on_purpose))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda run: lint_case(binary, root, *run), runs)
        failures = [failure for result in results for failure in result]
    return len(runs), failures


def run_examples(binary):
    failures = []
    root = os.path.join(REPO, "examples")
    count = 0
    with tempfile.TemporaryDirectory(prefix="orvek-lint-bin-") as bindir:
        wrapper = os.path.join(bindir, "orvek")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec "%s" --lint "$@"\n' % binary)
        os.chmod(wrapper, 0o755)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   TZ="UTC", LC_ALL="C")
        for key in ("ORVEK", "ORVEK_PRN", "ORVEK_AUX"):
            env.pop(key, None)
        for name in sorted(os.listdir(root)):
            folder = os.path.join(root, name)
            if not os.path.isfile(os.path.join(folder, "cmd")):
                continue
            with tempfile.TemporaryDirectory(prefix="orvek-lint-") as work:
                shutil.copytree(folder, work, dirs_exist_ok=True)
                script = ""
                if os.path.isfile(os.path.join(work, "setup")):
                    script += open(os.path.join(work, "setup")).read() + "\n"
                script += open(os.path.join(work, "cmd")).read()
                proc = subprocess.run(["/bin/sh", "-c", script], cwd=work, env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=120)
            count += 1
            for _, text in warnings(proc.stderr.decode("latin-1")):
                failures.append(("examples/" + name, text))
    return count, failures


def run_benchmarks(binary):
    """The benchmark programs, each on a tiny version of its input."""
    bench = os.path.join(REPO, "bench")
    failures = []
    count = 0
    with tempfile.TemporaryDirectory(prefix="orvek-lint-data-") as data:
        subprocess.run([sys.executable, os.path.join(bench, "gen_data.py"), data, "0.0002"],
                       check=True, capture_output=True)
        with open(os.path.join(bench, "benchmarks.txt")) as f:
            rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
        for name, inputs, opts, *_ in rows:
            args = [binary, "--lint"] + ([] if opts == "-" else opts.split(","))
            args += ["-f", os.path.join(bench, "programs", name + ".orvek")]
            args += [] if inputs == "-" else [os.path.join(data, i) for i in inputs.split(",")]
            proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120)
            count += 1
            for _, text in warnings(proc.stderr.decode("latin-1")):
                failures.append(("bench/programs/" + name, text))
    return count, failures


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    cases, case_failures = run_cases(binary)
    examples, example_failures = run_examples(binary)
    benchmarks, benchmark_failures = run_benchmarks(binary)
    all_failures = case_failures + example_failures + benchmark_failures
    for where, text in all_failures:
        print(f"--- {where}\n{text}\n")
    print(f"{cases} cases, {examples} examples and {benchmarks} benchmark programs run "
          f"under --lint (the lint cases without it), {len(all_failures)} unexpected warnings or changes")
    return 1 if all_failures else 0


if __name__ == "__main__":
    sys.exit(main())
