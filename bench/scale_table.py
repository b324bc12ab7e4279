#!/usr/bin/env python3
"""Reads the runs of bench/scale_runs.sh and prints one row per deck folder:
grid and active cells, time steps, Newton and linear iterations, CPU seconds
of the process, the run's own timer total (sim s: wall-clock seconds of the
simulation, the deck read before it not included) and its "CFL calc/TS
init/IO" timer (IO s: mostly the result file written at every step), CPU per Newton iteration per active cell
[us] and peak memory (maximum resident set size) per active cell [bytes].

Each folder holds the kova deck (WATERFLOOD.txt, for DIMENS), its run log
(run.out: the implicit cell count, the timer table and the Totals line) and
the output of /usr/bin/time -v (time.txt: user, system and peak memory).

    bench/scale_table.py FOLDER...
"""
import os
import re
import sys


def dimensions(folder):
    with open(os.path.join(folder, "WATERFLOOD.txt")) as f:
        text = f.read(200000)
    nx, ny, nz = (int(v) for v in re.search(r"^DIMENS\s+(\d+)\s+(\d+)\s+(\d+)", text, re.M).groups())
    return nx, ny, nz


def run_figures(folder):
    """(active cells, steps, Newton, linear, simulation seconds, IO seconds)
    from the run log."""
    text = open(os.path.join(folder, "run.out")).read()
    active = int(float(re.search(r"Maximum implicit cells\s*=\s*([\d.]+)", text).group(1)))
    totals = re.findall(r"^Totals:\s*(.*)$", text, re.M)[-1].split(",")
    count = lambda field: int(field.strip().split("(")[0])
    simulation = float(re.findall(r"Total simulation time:\s*([\d.]+)", text)[-1])
    io = float(re.findall(r"CFL calc/TS init/IO\s*:\s*([\d.]+)", text)[-1])
    return active, count(totals[1]), count(totals[2]), count(totals[3]), simulation, io


def time_figures(folder):
    """(CPU seconds, peak resident bytes) from /usr/bin/time -v."""
    text = open(os.path.join(folder, "time.txt")).read()
    user = float(re.search(r"User time \(seconds\):\s*([\d.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\):\s*([\d.]+)", text).group(1))
    rss = int(re.search(r"Maximum resident set size \(kbytes\):\s*(\d+)", text).group(1)) * 1024
    return user + system, rss


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    header = ("grid", "cells", "active", "steps", "Newton", "linear", "CPU s", "sim s", "IO s", "us/Newton/cell",
              "peak MB", "bytes/cell")
    print("%-12s %9s %9s %6s %7s %7s %8s %8s %7s %15s %8s %11s" % header)
    for folder in sys.argv[1:]:
        nx, ny, nz = dimensions(folder)
        active, steps, newton, linear, simulation, io = run_figures(folder)
        cpu, rss = time_figures(folder)
        per_newton = 1e6 * cpu / max(newton, 1) / active
        print("%-12s %9d %9d %6d %7d %7d %8.1f %8.1f %7.1f %15.2f %8.0f %11.0f"
              % ("%dx%dx%d" % (nx, ny, nz), nx * ny * nz, active, steps, newton, linear, cpu, simulation, io,
                 per_newton, rss / 2 ** 20, rss / active))


if __name__ == "__main__":
    main()
