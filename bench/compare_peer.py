#!/usr/bin/env python3
"""Runs kova and the yardstick simulator (OPM Flow, `flow`) on bench decks
written by bench/decks/make_waterflood_deck.py --peer and prints, per deck,
the CPU medians, the kova/peer CPU ratio, both iteration counts and the field
oil and water production totals of both with their relative difference.

Each command is started directly, as a user starts it, in a scratch copy of
the deck folder; the two alternate (kova, peer, kova, peer, ...) and the CPU
ratio is taken pair by pair, so a drift of the machine's speed during the
call moves both sides of a pair alike. CPU is user + system seconds of the
finished process and the children it waited for (wait4). Python's standard
library only. Called by bench/compare_peer.sh, which checks for `flow` first.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import time


def timed(command, cwd, log):
    """(cpu seconds, wall seconds, exit status) of one run, output to log."""
    with open(log, "w") as out:
        start = time.monotonic()
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, wall, process.returncode


def kova_totals(folder):
    """kova's Totals line and its field oil and water production [sm3] from
    the .rates.txt table: each row's rates times the step that ends at it."""
    logs = glob.glob(os.path.join(folder, "*.sim.log"))
    totals = "missing"
    if logs:
        lines = [line.strip() for line in open(logs[0]) if line.startswith("Totals:")]
        totals = lines[-1] if lines else "missing"
    tables = glob.glob(os.path.join(folder, "*.rates.txt"))
    if not tables:
        return totals, None, None
    lines = open(tables[0]).read().splitlines()
    head = lines[0].split()
    day = head.index("Day")
    oil = [i for i, h in enumerate(head) if h.endswith(":OPR")]
    water = [i for i, h in enumerate(head) if h.endswith(":WPR")]
    fopt = fwpt = previous = 0.0
    for line in lines[1:]:
        row = line.split()
        if not row:
            continue
        t = float(row[day])
        fopt += (t - previous) * sum(float(row[i]) for i in oil)
        fwpt += (t - previous) * sum(float(row[i]) for i in water)
        previous = t
    return totals, fopt, fwpt


def peer_counts(folder):
    """The peer's time steps, Newton and linear iterations from its .PRT."""
    prts = glob.glob(os.path.join(folder, "*.PRT"))
    if not prts:
        return "missing"
    text = open(prts[0]).read()
    steps = len(re.findall(r"^Starting time step", text, re.M))
    newton = re.findall(r"Overall Newton Iterations:\s+(\d+)", text)
    linear = re.findall(r"Overall Linear Iterations:\s+(\d+)", text)
    return "steps %d, Newton %s, linear %s" % (steps, newton[-1] if newton else "?", linear[-1] if linear else "?")


def histogram(counts):
    """'n x k' pairs: how many accepted steps took k Newton iterations."""
    if not counts:
        return "missing"
    return ", ".join("%d x %d" % (counts.count(k), k) for k in sorted(set(counts)))


def kova_step_iterations(folder):
    """Newton iterations of every accepted step (the Newton column of the
    .rates.txt table; its first row is the initial state)."""
    tables = glob.glob(os.path.join(folder, "*.rates.txt"))
    if not tables:
        return []
    lines = [line.split() for line in open(tables[0]) if line.strip()]
    column = lines[0].index("Newton")
    return [int(row[column]) for row in lines[2:]]


def peer_step_iterations(folder):
    """Newton iterations of every accepted step of the peer (its .PRT lines
    'Newton its=')."""
    prts = glob.glob(os.path.join(folder, "*.PRT"))
    if not prts:
        return []
    return [int(n) for n in re.findall(r"Newton its=\s*(\d+)", open(prts[0]).read())]


def peer_totals(folder):
    """FOPT and FWPT at the last report from the peer's .RSM table (the
    multiplier row, as in '*10**3', scales the column it stands under)."""
    rsms = glob.glob(os.path.join(folder, "*.RSM"))
    if not rsms:
        return None, None
    lines = open(rsms[0]).read().splitlines()
    found = {}
    for n, line in enumerate(lines):
        if not line.lstrip().startswith("TIME"):
            continue
        names = [(m.start(), m.group()) for m in re.finditer(r"\S+", line)]
        factors = {}
        for m in re.finditer(r"\*10\*\*(\d+)", lines[n + 2] if n + 2 < len(lines) else ""):
            column = min(names, key=lambda item: abs(item[0] - m.start()))[1]
            factors[column] = 10.0 ** int(m.group(1))
        last = None
        for row in lines[n + 3:]:
            if row.strip() == "1" or "SUMMARY" in row:
                break
            fields = row.split()
            if len(fields) == len(names) and re.match(r"^[-+0-9.]", fields[0]):
                last = fields
        if last:
            for (_, name), value in zip(names, last):
                found[name] = float(value) * factors.get(name, 1.0)
    return found.get("FOPT"), found.get("FWPT")


def gap(a, b):
    if a is None or b is None:
        return "n/a"
    return "%+.2f %%" % (100.0 * (a - b) / b) if b else "n/a"


def compare(deck, args):
    name = os.path.basename(os.path.normpath(deck))
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(deck, work)
    data = glob.glob(os.path.join(work, "*.DATA"))
    if not os.path.exists(os.path.join(work, "OPT.txt")) or len(data) != 1:
        print("%s: needs OPT.txt and one .DATA file (make_waterflood_deck.py --peer)" % deck, file=sys.stderr)
        return False
    peer_out = os.path.join(work, "peer")
    os.makedirs(peer_out, exist_ok=True)
    kova = [args.kova, "OPT.txt"]
    peer = [args.flow, os.path.basename(data[0]), "--output-dir=peer", "--enable-tuning=true",
            "--threads-per-process=%d" % args.peer_threads]
    if args.peer_cnv is not None:
        # The same bound in every cell: no relaxed tolerance for a share of
        # the pore volume nor after some iterations.
        peer += ["--tolerance-cnv=%g" % args.peer_cnv, "--tolerance-cnv-relaxed=%g" % args.peer_cnv,
                 "--relaxed-max-pv-fraction=0"]
    rows = []
    for run in range(args.warmup + args.runs):
        a = timed(kova, work, os.path.join(work, "kova.console.txt"))
        b = timed(peer, work, os.path.join(work, "peer.console.txt"))
        if a[2] != 0 or b[2] != 0:
            print("%s: a run failed (kova status %d, peer status %d); see %s/*.console.txt"
                  % (name, a[2], b[2], work), file=sys.stderr)
            return False
        if run >= args.warmup:
            rows.append((a, b))
    cpu_a = [a[0] for a, _ in rows]
    cpu_b = [b[0] for _, b in rows]
    ratios = [a[0] / b[0] for a, b in rows]
    totals, kova_oil, kova_water = kova_totals(work)
    peer_oil, peer_water = peer_totals(peer_out)

    def spread(values):
        return "median %.2f (min %.2f, max %.2f)" % (statistics.median(values), min(values), max(values))

    print("== %s (%d paired runs)" % (name, len(rows)))
    print("  kova CPU s   %s" % spread(cpu_a))
    print("  peer CPU s   %s" % spread(cpu_b))
    print("  kova/peer    %s" % spread(ratios))
    print("  kova counts  %s   (time, steps(cuts), Newton(wasted), linear(wasted), ...)" % totals)
    print("  peer counts  %s" % peer_counts(peer_out))
    print("  Newton iterations per step (steps x iterations): kova %s; peer %s"
          % (histogram(kova_step_iterations(work)), histogram(peer_step_iterations(peer_out))))
    for label, k, p in (("oil   FOPT", kova_oil, peer_oil), ("water FWPT", kova_water, peer_water)):
        print("  %s sm3  kova %s  peer %s  kova-peer %s" % (label, "%.6g" % k if k is not None else "n/a",
                                                        "%.6g" % p if p is not None else "n/a", gap(k, p)))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("decks", nargs="+", help="folders with OPT.txt, the kova deck and the .DATA deck")
    parser.add_argument("--kova", required=True, help="kova's Release binary")
    parser.add_argument("--flow", default="flow")
    parser.add_argument("--runs", type=int, default=3, help="timed pairs per deck (3)")
    parser.add_argument("--warmup", type=int, default=0, help="untimed pairs first (0)")
    parser.add_argument("--peer-threads", type=int, default=1, help="the peer's threads (1, as kova)")
    parser.add_argument("--work", default="/tmp/kova_compare_peer", help="scratch folder")
    parser.add_argument("--peer-cnv", type=float, default=None,
                        help="the peer's CNV tolerance in every cell (its relaxed tolerance off); 1e-4 sets it to "
                             "kova's default eps_RHS. Default: the peer's own (0.01, relaxed in 3 %% of the pore volume)")
    args = parser.parse_args()
    args.kova = os.path.abspath(args.kova)
    ok = all([compare(deck, args) for deck in args.decks])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
