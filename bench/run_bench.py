#!/usr/bin/env python3
"""End-to-end benchmarks of orvek against the classic AWK programs.

Usage:
  run_bench.py [--orvek PATH] [--also NAME=PATH ...] [--data DIR] [--scale S]
               [--rounds N] [--only NAME,...] [--peers gawk,mawk,...]
               [--timeout SEC] [--json FILE]

For every benchmark listed in benchmarks.txt (next to this script) each
program first runs once with its output kept, and that output is compared
with the reference output (the first peer that is installed, gawk by
default; exact, or as sorted lines). A program whose output differs, that
fails or that runs past --timeout is reported as such and not timed.

Then come --rounds rounds (default 5) for that benchmark; in each round every
program runs once with its output sent to /dev/null, the programs taking
turns in an order that rotates from round to round, so that a change in the
machine's load falls on all of them alike. Each run is measured by
bench/runchild.c (compiled on first use): CPU time (user + system, from
wait4), wall time, and peak resident set size (ru_maxrss). The tables give
the median of the rounds for the times and the largest peak RSS.

A benchmark with a repeat count (the trivial `BEGIN { }` run) runs its
program that many times per measurement and reports the time of one run.

--also NAME=PATH adds another orvek binary (for instance the build before a
change) that runs the .orvek programs like --orvek, so that before and after
are measured in the same rounds. Ratios are always of --orvek to each peer.

The data comes from gen_data.py; --data defaults to /tmp/orvek-bench-data,
generated on first use. Programs run with the data directory as their
working directory and relative file names, so that every program sees the
same short names.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "programs")
DEFAULT_ORVEK = os.path.join(os.path.dirname(HERE), "build", "orvek")
PEERS = {
    "gawk": ["gawk"],
    "mawk": ["mawk"],
    "original-awk": ["original-awk"],
    "busybox": ["busybox", "awk"],
}
# The rows that the goal reads apart from the timed workloads.
MEMORY_ROW = "distinct_keys"
TRIVIAL_ROW = "trivial"


def load_benchmarks():
    rows = []
    with open(os.path.join(HERE, "benchmarks.txt")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            name, data, opts, compare = parts[:4]
            rows.append({"name": name,
                         "inputs": [] if data == "-" else data.split(","),
                         "opts": [] if opts == "-" else opts.split(","),
                         "compare": compare,
                         "repeat": int(parts[4]) if len(parts) > 4 else 1})
    return rows


def command(kind, argv0, bench):
    if kind == "orvek":
        prog = os.path.join(PROGRAMS, bench["name"] + ".orvek")
        return list(argv0) + ["-f", prog] + bench["opts"] + bench["inputs"]
    prog = os.path.join(PROGRAMS, bench["name"] + ".awk")
    return list(argv0) + bench["opts"] + ["-f", prog] + bench["inputs"]


def build_runner(scratch):
    exe = os.path.join(scratch, "runchild")
    src = os.path.join(HERE, "runchild.c")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        # Built under a name of its own and moved into place, so that a run
        # starting at the same moment never executes a half-written file.
        tmp = "%s.%d" % (exe, os.getpid())
        subprocess.run(["cc", "-O2", "-o", tmp, src], check=True)
        os.replace(tmp, exe)
    return exe


def run_once(runner, cmd, cwd, out_path, timeout, repeat, scratch):
    """Runs cmd `repeat` times through runchild; returns a dict with status,
    cpu and wall seconds (per run) and the peak RSS in KiB."""
    report = os.path.join(scratch, "last.report")
    if os.path.exists(report):
        os.remove(report)
    subprocess.run([runner, report, out_path, str(int(timeout)), str(repeat)] + cmd,
                   cwd=cwd, check=True)
    with open(report) as f:
        status, user, sys_, rss, wall = f.read().split()
    return {"status": status.replace("_", " "),
            "cpu": (int(user) + int(sys_)) / 1e6 / repeat,
            "user": int(user) / 1e6 / repeat,
            "sys": int(sys_) / 1e6 / repeat,
            "wall": int(wall) / 1e9 / repeat,
            "rss_kib": int(rss)}


def same_output(a, b, compare):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        da, db = fa.read(), fb.read()
    if compare == "sorted":
        return sorted(da.splitlines()) == sorted(db.splitlines())
    return da == db


def fmt_time(seconds, trivial):
    if seconds is None:
        return "-"
    if trivial:
        return "%.2f ms" % (seconds * 1000)
    return "%.2f s" % seconds if seconds >= 0.1 else "%.3f s" % seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--orvek", default=DEFAULT_ORVEK)
    ap.add_argument("--also", action="append", default=[], metavar="NAME=PATH")
    ap.add_argument("--data", default="/tmp/orvek-bench-data")
    ap.add_argument("--scale", default="1.0", help="scale given to gen_data.py when generating")
    ap.add_argument("--rounds", "--runs", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--peers", default="gawk,mawk,original-awk,busybox")
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--json", default="")
    args = ap.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "gen_data.py"), args.data, args.scale], check=True)
    shared = os.path.join(args.data, "out")
    os.makedirs(shared, exist_ok=True)
    runner = build_runner(shared)
    # Outputs and reports of this run apart from those of any other run on
    # the same data at the same time (they would otherwise read each other's).
    scratch = os.path.join(shared, "run-%d" % os.getpid())
    os.makedirs(scratch, exist_ok=True)

    # (name, kind, argv0): kind "orvek" runs the .orvek programs.
    impls = [("orvek", "orvek", [os.path.abspath(args.orvek)])]
    for spec in args.also:
        name, path = spec.split("=", 1)
        impls.append((name, "orvek", [os.path.abspath(path)]))
    peers = []
    for peer in filter(None, args.peers.split(",")):
        exe = shutil.which(PEERS[peer][0])
        if exe:
            impls.append((peer, "awk", [exe] + PEERS[peer][1:]))
            peers.append(peer)
        else:
            print("note: %s is not installed, skipped" % peer, file=sys.stderr)
    ref_impl = next((i for i in impls if i[1] == "awk"), None)
    only = set(filter(None, args.only.split(",")))

    results = []
    for bench in load_benchmarks():
        if only and bench["name"] not in only:
            continue
        row = {"name": bench["name"], "inputs": bench["inputs"], "impls": {}}
        # Outputs first: the reference, then everyone against it.
        ref_out = None
        if ref_impl:
            ref_out = os.path.join(scratch, bench["name"] + ".ref")
            run_once(runner, command(ref_impl[1], ref_impl[2], bench), args.data, ref_out,
                     args.timeout, 1, scratch)
        timed = []
        for name, kind, argv0 in impls:
            out = os.path.join(scratch, "%s.%s" % (bench["name"], name))
            r = run_once(runner, command(kind, argv0, bench), args.data, out, args.timeout, 1, scratch)
            status = r["status"]
            if status == "ok" and ref_out and not same_output(out, ref_out, bench["compare"]):
                status = "differs"
            row["impls"][name] = {"status": status, "cpu": [], "wall": [], "rss_kib": r["rss_kib"]}
            if status == "ok":
                timed.append((name, kind, argv0))
            else:
                print("%-14s %-13s %s" % (bench["name"], name, status), file=sys.stderr, flush=True)
        for k in range(args.rounds):
            order = timed[k % len(timed):] + timed[:k % len(timed)] if timed else []
            for name, kind, argv0 in order:
                r = run_once(runner, command(kind, argv0, bench), args.data, os.devnull,
                             args.timeout, bench["repeat"], scratch)
                e = row["impls"][name]
                if r["status"] != "ok":
                    e["status"] = r["status"]
                    continue
                e["cpu"].append(r["cpu"])
                e["wall"].append(r["wall"])
                e["rss_kib"] = max(e["rss_kib"], r["rss_kib"])
        for name, e in row["impls"].items():
            e["cpu_median"] = statistics.median(e["cpu"]) if e["status"] == "ok" and e["cpu"] else None
            e["wall_median"] = statistics.median(e["wall"]) if e["status"] == "ok" and e["wall"] else None
            if e["cpu_median"] is not None:
                print("%-14s %-13s cpu %.4fs wall %.4fs %d KiB" %
                      (bench["name"], name, e["cpu_median"], e["wall_median"], e["rss_kib"]),
                      file=sys.stderr, flush=True)
        results.append(row)

    shutil.rmtree(scratch, ignore_errors=True)
    print_tables(results, [i[0] for i in impls], peers)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    return 0


def ratio(row, a, b, key="cpu_median"):
    ea, eb = row["impls"].get(a), row["impls"].get(b)
    if not ea or not eb or ea.get(key) is None or eb.get(key) is None or eb[key] == 0:
        return None
    return ea[key] / eb[key]


def print_tables(results, names, peers):
    print("CPU time (user + system), median of the rounds; orvek / peer ratios of CPU time.\n")
    print("| benchmark | " + " | ".join(names) + " | " +
          " | ".join("/ " + p for p in peers) + " |")
    print("|---|" + "---|" * (len(names) + len(peers)))
    for row in results:
        trivial = row["name"] == TRIVIAL_ROW
        cells = []
        for n in names:
            e = row["impls"][n]
            cells.append(fmt_time(e["cpu_median"], trivial) if e["cpu_median"] is not None else e["status"])
        rs = []
        for p in peers:
            r = ratio(row, "orvek", p)
            rs.append("%.2f" % r if r is not None else "-")
        print("| %s | %s | %s |" % (row["name"], " | ".join(cells), " | ".join(rs)))

    print("\nWall time, median of the rounds; peak RSS (largest of the runs).\n")
    print("| benchmark | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for row in results:
        trivial = row["name"] == TRIVIAL_ROW
        cells = []
        for n in names:
            e = row["impls"][n]
            if e["wall_median"] is None:
                cells.append(e["status"])
            else:
                cells.append("%s, %.1f MB" % (fmt_time(e["wall_median"], trivial), e["rss_kib"] / 1024))
        print("| %s | %s |" % (row["name"], " | ".join(cells)))

    # The goal, over the timed workloads (not the trivial run).
    work = [r for r in results if r["name"] != TRIVIAL_ROW]
    print("\nAgainst each peer, over %d workloads (CPU time):\n" % len(work))
    print("| peer | median ratio | largest ratio (workload) | workloads orvek is faster on |")
    print("|---|---|---|---|")
    for p in peers:
        rs = [(ratio(r, "orvek", p), r["name"]) for r in work]
        rs = [x for x in rs if x[0] is not None]
        if not rs:
            continue
        worst = max(rs)
        print("| %s | %.2f | %.2f (%s) | %d of %d |" % (
            p, statistics.median(x[0] for x in rs), worst[0], worst[1],
            sum(1 for x in rs if x[0] < 1.0), len(rs)))
    mem = next((r for r in results if r["name"] == MEMORY_ROW), None)
    if mem and "mawk" in mem["impls"] and mem["impls"]["mawk"]["rss_kib"]:
        print("\nPeak RSS for 1,000,000 distinct keys: orvek %.0f MB, mawk %.0f MB (%.2fx)" % (
            mem["impls"]["orvek"]["rss_kib"] / 1024, mem["impls"]["mawk"]["rss_kib"] / 1024,
            mem["impls"]["orvek"]["rss_kib"] / mem["impls"]["mawk"]["rss_kib"]))
    triv = next((r for r in results if r["name"] == TRIVIAL_ROW), None)
    if triv:
        r = ratio(triv, "orvek", "mawk")
        if r is not None:
            print("Trivial run (BEGIN { }): orvek %.2f ms CPU, mawk %.2f ms (%.2fx)" % (
                triv["impls"]["orvek"]["cpu_median"] * 1000, triv["impls"]["mawk"]["cpu_median"] * 1000, r))


if __name__ == "__main__":
    sys.exit(main())
