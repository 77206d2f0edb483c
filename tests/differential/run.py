#!/usr/bin/env python3
"""Differential runs: each case's classic AWK text under gawk (or mawk), its
translation under build/orvek and under build-asan/orvek, outputs compared.

  run.py [--stdout-file] [-k WORD] [SUITE ...]
                                  SUITE is a cases_*.py module name
                                  (default: every cases_*.py here);
                                  --stdout-file: standard output is a
                                  regular file instead of a pipe

A case is a dict: name, g (AWK text), o (Orvek text), and optionally files,
stdin (str or bytes), args (options for both), oargs (options for Orvek
only), awk ('gawk' or 'mawk'), lines (the texts are program files of
several lines, written as they stand), sort (compare sorted lines), rc_ok (exit
statuses may differ), err_ok (Orvek may write to standard error), note
(the outputs differ by design: the reason, shown but not counted).

A sanitizer report, a timeout or an Orvek crash always counts. Exit status
1 when any case differs unexpectedly.
"""
import difflib
import glob
import importlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ORVEK = os.path.join(ROOT, 'build', 'orvek')
ASAN = os.path.join(ROOT, 'build-asan', 'orvek')
SANITIZER_MARKS = (b'AddressSanitizer', b'LeakSanitizer', b'runtime error')


# With --stdout-file standard output is a regular file rather than a pipe:
# output then goes through other paths (offsets, block sizes, the file a
# name such as /dev/stdout reopens).
STDOUT_FILE = False


def run(cmd, stdin, timeout):
    env = dict(os.environ, LC_ALL='C')
    try:
        if not STDOUT_FILE:
            p = subprocess.run(cmd, input=stdin, capture_output=True,
                               timeout=timeout, env=env, cwd=HERE)
            return p.returncode, p.stdout, p.stderr
        with tempfile.TemporaryFile() as out:
            p = subprocess.run(cmd, input=stdin, stdout=out, stderr=subprocess.PIPE,
                               timeout=timeout, env=env, cwd=HERE)
            out.seek(0)
            return p.returncode, out.read(), p.stderr
    except subprocess.TimeoutExpired:
        return 'TIMEOUT', b'', b''


def without_banner(err):
    lines = err.decode('latin1').split('\n')
    keep = [l for l in lines
            if not l.startswith('Orvek Version') and not l.startswith('Last Update')]
    return '\n'.join(keep).strip()


def program_file(directory, name, text, lines):
    # One-line cases keep a newline inside a string constant as the escape;
    # a case with `lines` is a program file of several lines, written as is.
    path = os.path.join(directory, name)
    with open(path, 'w') as f:
        f.write(text if lines else text.replace('\n', '\\n'))
    return path


def line_diff(want, got):
    a = want.decode('latin1').split('\n')
    b = got.decode('latin1').split('\n')
    return '\n'.join(list(difflib.unified_diff(a, b, 'awk', 'orvek', lineterm='', n=1))[:30])


def check(case, tmp):
    files = case.get('files', [])
    args = case.get('args', [])
    oargs = case.get('oargs', args)
    stdin = case.get('stdin')
    if isinstance(stdin, str):
        stdin = stdin.encode()
    lines = case.get('lines', False)
    gpath = program_file(tmp, 'prog.awk', case['g'], lines)
    opath = program_file(tmp, 'prog.orv', case['o'], lines)
    awk = run([case.get('awk', 'gawk')] + args + ['-f', gpath] + files, stdin, 10)
    orv = run([ORVEK, '-f', opath] + oargs + files, stdin, 10)
    san = run([ASAN, '-f', opath] + oargs + files, stdin, 60) if os.path.exists(ASAN) else None
    want, got = awk[1], orv[1]
    if case.get('sort'):
        want = b'\n'.join(sorted(want.split(b'\n')))
        got = b'\n'.join(sorted(got.split(b'\n')))
    problems = []
    if san and (san[0] == 'TIMEOUT' or any(m in san[2] for m in SANITIZER_MARKS)):
        problems.append('sanitizer: ' + san[2].decode('latin1')[:2500])
    if orv[0] == 'TIMEOUT' or (isinstance(orv[0], int) and orv[0] < 0):
        problems.append(f'orvek ended abnormally: {orv[0]}')
    differs = []
    if want != got:
        differs.append(line_diff(want, got))
    err = without_banner(orv[2])
    if err and not case.get('err_ok'):
        differs.append('orvek stderr: ' + err[:600])
    if orv[0] != awk[0] and not case.get('rc_ok'):
        differs.append(f'exit status: awk {awk[0]}, orvek {orv[0]}')
    return problems, differs


def suites(names):
    sys.path.insert(0, HERE)
    if not names:
        names = sorted(os.path.basename(p)[:-3] for p in glob.glob(os.path.join(HERE, 'cases_*.py')))
    return [(n, importlib.import_module(n).CASES) for n in names]


def main(argv):
    global STDOUT_FILE
    if argv and argv[0] == '--stdout-file':
        STDOUT_FILE, argv = True, argv[1:]
    word = None
    if len(argv) >= 2 and argv[0] == '-k':
        word, argv = argv[1], argv[2:]
    total = bad = intended = 0
    with tempfile.TemporaryDirectory() as tmp:
        for suite, cases in suites(argv):
            for case in cases:
                if word and word not in case['name']:
                    continue
                total += 1
                problems, differs = check(case, tmp)
                note = case.get('note')
                if note and differs and not problems:
                    intended += 1
                    print(f'--- {suite}:{case["name"]} differs by design: {note}')
                    continue
                if problems or differs:
                    bad += 1
                    print(f'=== {suite}:{case["name"]}')
                    print('\n'.join(problems + differs))
                    if note:
                        print('(marked as differing by design, but the run above is a fault)')
    print(f'{total} cases, {bad} differing, {intended} differing by design')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
