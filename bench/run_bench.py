#!/usr/bin/env python3
"""End-to-end benchmarks of orvek against the classic AWK programs.

Usage:
  run_bench.py [--orvek PATH] [--data DIR] [--runs N] [--only NAME,...]
               [--peers gawk,mawk,...] [--timeout SEC] [--json FILE]

For every benchmark listed in benchmarks.txt (next to this script) each
program runs once with its output kept and compared with the reference
output (the first peer that is installed, gawk by default); then it runs
--runs times with its output sent to /dev/null and the best wall time and
the largest maximum resident set size (as /usr/bin/time reports it) are recorded.  A program whose output differs
from the reference, that fails, or that runs past --timeout is reported as
such and not timed.

The data comes from gen_data.py; --data defaults to /tmp/orvek-bench-data,
generated on first use.  Programs run with the data directory as their
working directory and relative file names, so that every program sees the
same short names.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")
SCRATCH = [""]
DEFAULT_ORVEK = os.path.join(os.path.dirname(HERE), "build", "orvek")
PEERS = {
    "gawk": ["gawk"],
    "mawk": ["mawk"],
    "original-awk": ["original-awk"],
    "busybox": ["busybox", "awk"],
}


def load_benchmarks():
    rows = []
    with open(os.path.join(HERE, "benchmarks.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, data, opts, compare = line.split()
            rows.append({"name": name, "input": data,
                         "opts": [] if opts == "-" else opts.split(","),
                         "compare": compare})
    return rows


def command(impl, argv0, bench):
    if impl == "orvek":
        prog = os.path.join(PROGRAMS, bench["name"] + ".orvek")
        return [argv0, "-f", prog] + bench["opts"] + [bench["input"]]
    prog = os.path.join(PROGRAMS, bench["name"] + ".awk")
    return list(argv0) + bench["opts"] + ["-f", prog, bench["input"]]


def run_once(cmd, cwd, out_path, timeout):
    """Runs cmd under /usr/bin/time; returns (status, wall seconds, max RSS in KiB).

    The child is started by time(1) rather than from this process, since the
    kernel's peak-RSS figure would otherwise include this interpreter's own
    memory from before the exec."""
    rss_file = out_path + ".rss" if out_path != os.devnull else os.path.join(SCRATCH[0], "last.rss")
    full = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd
    with open(out_path, "wb") as out, open(os.devnull, "wb") as err:
        start = time.perf_counter()
        try:
            proc = subprocess.run(full, cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return "timeout", timeout, 0
        wall = time.perf_counter() - start
    with open(rss_file) as f:
        lines = f.read().split()
    rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    code = proc.returncode
    return ("ok" if code == 0 else "exit %d" % code), wall, rss


def same_output(a, b, compare):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        da, db = fa.read(), fb.read()
    if compare == "sorted":
        return sorted(da.splitlines()) == sorted(db.splitlines())
    return da == db


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--orvek", default=DEFAULT_ORVEK)
    ap.add_argument("--data", default="/tmp/orvek-bench-data")
    ap.add_argument("--scale", default="1.0", help="scale given to gen_data.py when generating")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--peers", default="gawk,mawk,original-awk,busybox")
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--json", default="")
    args = ap.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "gen_data.py"), args.data, args.scale], check=True)
    orvek = os.path.abspath(args.orvek)
    impls = [("orvek", orvek)]
    for peer in args.peers.split(","):
        if peer and shutil.which(PEERS[peer][0]):
            impls.append((peer, PEERS[peer]))
        elif peer:
            print("note: %s is not installed, skipped" % peer, file=sys.stderr)
    ref_impl = next((i for i in impls if i[0] != "orvek"), None)
    only = set(filter(None, args.only.split(",")))
    scratch = os.path.join(args.data, "out")
    os.makedirs(scratch, exist_ok=True)
    SCRATCH[0] = scratch

    results = []
    for bench in load_benchmarks():
        if only and bench["name"] not in only:
            continue
        ref_out = None
        if ref_impl:
            ref_out = os.path.join(scratch, bench["name"] + ".ref")
            run_once(command(ref_impl[0], ref_impl[1], bench), args.data, ref_out, args.timeout)
        row = {"name": bench["name"], "input": bench["input"], "impls": {}}
        for impl, argv0 in impls:
            cmd = command(impl, argv0, bench)
            out = os.path.join(scratch, "%s.%s" % (bench["name"], impl))
            status, wall, rss = run_once(cmd, args.data, out, args.timeout)
            if status == "ok" and ref_out and not same_output(out, ref_out, bench["compare"]):
                status = "differs"
            entry = {"status": status, "wall": None, "rss_kib": rss}
            if status == "ok":
                best = wall
                for _ in range(args.runs - 1):
                    s, w, r = run_once(cmd, args.data, os.devnull, args.timeout)
                    best = min(best, w)
                    rss = max(rss, r)
                entry.update(wall=best, rss_kib=rss)
            row["impls"][impl] = entry
            print("%-14s %-13s %-8s %s" % (bench["name"], impl, status,
                                           "%.3fs %d KiB" % (entry["wall"], rss) if entry["wall"] else ""),
                  file=sys.stderr, flush=True)
        results.append(row)

    names = [i[0] for i in impls]
    print("| benchmark | input | " + " | ".join(names) + " | orvek / fastest peer |")
    print("|---|---|" + "---|" * (len(names) + 1))
    for row in results:
        cells = []
        for n in names:
            e = row["impls"][n]
            cells.append("%.2f s, %.0f MB" % (e["wall"], e["rss_kib"] / 1024) if e["wall"] else e["status"])
        peers = [row["impls"][n]["wall"] for n in names[1:] if row["impls"][n]["wall"]]
        ov = row["impls"]["orvek"]["wall"]
        ratio = "%.1fx" % (ov / min(peers)) if ov and peers else "-"
        print("| %s | %s | %s | %s |" % (row["name"], row["input"], " | ".join(cells), ratio))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
