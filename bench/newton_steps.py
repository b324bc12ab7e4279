#!/usr/bin/env python3
"""Where the Newton iterations of a run go, step by step, from the residual
norms each simulator prints per iteration:

    bench/newton_steps.py [--eps 1e-4] [--eps-well 1e-4] KOVA.sim.log [PEER.DBG]

KOVA.sim.log is the log of a kova run whose deck says VERBOSE ALL (one line
"# k, TR(..) = .., FG(..) = .., W(..) = .." per test). For every accepted
step it finds the iteration at which the conservation rows (TR, with the
local rows FG) first pass --eps and the iteration at which the well rows (W)
first pass --eps-well, and splits the iterations into: those the
conservation rows needed, those only the wells held (well lag), and the rest
(a change limit or a control check after both passed). It then counts the
iterations the same trajectories would have taken at other conservation
tolerances (the step path is not re-run: a first estimate). A trajectory
ends where its run converged, so a tighter tolerance than the run's gives
only a lower bound (printed as ">=").

PEER.DBG is the yardstick's debug file (OPM Flow's .DBG), whose table
"Iter MB(..) CNV(..)" gives per iteration the mass-balance and CNV norms. Its
steps are counted the same way for a CNV bound (every cell strict) with its
mass-balance bound (1e-6), so that both are seen at one tolerance.
"""
import argparse
import re

SWEEP = (1e-5, 1e-4, 1e-3, 1e-2)
KOVA_ROW = re.compile(r"#\s*(\d+), TR\(\s*\d+,\s*\d+\) = (\S+), FG\(\s*\d+,\s*\d+\) = (\S+), W\(\s*\d+,\s*\d+\) = (\S+)")


def kova_attempts(path):
    """Per attempt (accepted or not) the list of (TR, FG, W) of its tests,
    and whether the attempt was accepted (a '%%' step line follows it)."""
    attempts, current = [], []
    for line in open(path, errors="replace"):
        m = KOVA_ROW.search(line)  # a sub-solver note "[F: n] " may open the line
        if m:
            if int(m.group(1)) == 0 and current:
                attempts.append((current, False))
                current = []
            current.append(tuple(float(m.group(i)) for i in (2, 3, 4)))
        elif line.startswith("%% T") and "NI" in line and current:
            attempts.append((current, True))
            current = []
    if current:
        attempts.append((current, False))
    return attempts


def first_pass(tests, passes):
    """First iteration k >= 1 whose test passes; the last one when none does."""
    return next((k for k in range(1, len(tests)) if passes(tests[k])), len(tests) - 1)


def swept(steps, passes):
    """Iterations of all steps at one tolerance: '>=n' when some trajectory
    ends before passing it."""
    total = sum(first_pass(t, passes) for t in steps)
    short = any(not any(passes(r) for r in t[1:]) for t in steps if len(t) > 1)
    return (">=%d" if short else "%d") % total


def report_kova(path, eps, eps_well):
    attempts = kova_attempts(path)
    accepted = [t for t, ok in attempts if ok]
    wasted = sum(len(t) - 1 for t, ok in attempts if not ok)
    made = sum(len(t) - 1 for t in accepted)
    conservation = lag = rest = 0
    for tests in accepted:
        k = len(tests) - 1
        kc = first_pass(tests, lambda r: r[0] < eps and r[1] < eps)
        kw = first_pass(tests, lambda r: r[2] < eps_well)
        conservation += min(kc, k)
        lag += max(0, min(kw, k) - kc)
        rest += max(0, k - max(kc, kw))
    print("kova: %d accepted steps, %d Newton iterations (+%d in %d failed attempts)"
          % (len(accepted), made, wasted, len(attempts) - len(accepted)))
    print("  conservation rows needed %d; wells alone held %d; after both passed %d" % (conservation, lag, rest))
    sweep = []
    for e in SWEEP:
        sweep.append("%g: %s" % (e, swept(accepted, lambda r, e=e: r[0] < e and r[1] < e and r[2] < eps_well)))
    print("  same trajectories at conservation tolerance " + ", ".join(sweep))
    print("  steps x iterations: " + histogram([len(t) - 1 for t in accepted]))


def peer_steps(path):
    """Per accepted step the rows (MB maximum, CNV maximum) of its table."""
    steps, current, columns = [], None, None
    for line in open(path, errors="replace"):
        if line.startswith("Iter ") and "CNV" in line:
            names = line.split()[1:]
            columns = ([i for i, n in enumerate(names) if n.startswith("MB")],
                       [i for i, n in enumerate(names) if n.startswith("CNV")])
            current = []
            continue
        if current is not None:
            fields = line.split()
            if fields and fields[0].isdigit() and len(fields) > 1:
                try:
                    values = [float(v) for v in fields[1:]]
                except ValueError:
                    continue
                current.append((max(values[i] for i in columns[0]), max(values[i] for i in columns[1])))
            elif "Newton its=" in line:
                steps.append(current)
                current = None
    return steps


def report_peer(path, mb):
    steps = [s for s in peer_steps(path) if s]
    made = sum(len(s) - 1 for s in steps)
    print("peer: %d accepted steps, %d Newton iterations" % (len(steps), made))
    sweep = []
    for e in SWEEP:
        sweep.append("%g: %s" % (e, swept(steps, lambda r, e=e: r[0] < mb and r[1] < e)))
    print("  same trajectories at strict CNV " + ", ".join(sweep) + " (MB < %g)" % mb)
    print("  steps x iterations: " + histogram([len(s) - 1 for s in steps]))


def histogram(counts):
    return ", ".join("%d x %d" % (counts.count(k), k) for k in sorted(set(counts))) if counts else "none"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kova_log")
    parser.add_argument("peer_dbg", nargs="?")
    parser.add_argument("--eps", type=float, default=1e-4, help="kova's eps_RHS of the run (1e-4)")
    parser.add_argument("--eps-well", type=float, default=1e-4, help="kova's eps_well of the run (1e-4)")
    parser.add_argument("--mb", type=float, default=1e-6, help="the peer's mass-balance bound (1e-6)")
    args = parser.parse_args()
    report_kova(args.kova_log, args.eps, args.eps_well)
    if args.peer_dbg:
        report_peer(args.peer_dbg, args.mb)


if __name__ == "__main__":
    main()
