#!/usr/bin/env python3
"""Writes HISTORY.txt, the observed data of the PCA history-match example.

The "truth" is PCA_HISTORY_MATCH.txt with its permeabilities perturbed: every
cell's PERMX (and with it PERMY and PERMZ, so the deck's anisotropy stays) is
multiplied by exp(sum of TRUTH_COEFFICIENTS[k] * mode k), the modes of
make_samples.py, so the truth lies in the span of the prior samples. The
script writes the truth deck and a one-run optimization file into a scratch
folder, runs kova on it (no OPTDIMS: one forward simulation), reads the wells'
bottom-hole pressures and surface rates at the end of every control step
from the run's ".rates.txt" table and writes them as a HISTORY keyword:

- the injector (on a water rate) gives its bottom-hole pressure, standard
  deviation BHP_STD;
- the producers (on bottom-hole pressures) give their oil and water rates,
  standard deviation RATE_STD_FRACTION of the rate, at least RATE_STD_FLOOR.

Values that the well's control fixes are written with standard deviation 0
and are not counted as measurements. No noise is added. The truth's
ln(PERMX), cell by cell, goes to truth_log_permx.txt, against which a match
can be judged.
    python3 make_history.py [path to the kova program]
(default: ../../build/rel/app/kova, the Release build of the work tree).
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import make_samples  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HISTORY = os.path.join(HERE, "HISTORY.txt")
TRUTH = os.path.join(HERE, "truth_log_permx.txt")
TRUTH_COEFFICIENTS = (0.25, -0.4, 0.35, 0.3)
RATE_STD_FRACTION = 0.05
RATE_STD_FLOOR = 0.5
BHP_STD = 1.0


def truth_factors():
    m = make_samples.modes()
    return [math.exp(sum(a * m[k][c] for k, a in enumerate(TRUTH_COEFFICIENTS))) for c in range(len(m[0]))]


def truth_deck():
    """The deck text with PERMX, PERMY and PERMZ multiplied by the truth factors."""
    factors = truth_factors()
    with open(make_samples.DECK) as f:
        lines = f.read().split("\n")
    out = []
    k = 0
    while k < len(lines):
        out.append(lines[k])
        if lines[k].strip() in ("PERMX", "PERMY", "PERMZ"):
            values = make_samples.deck_array(lines[k].strip())
            while "/" not in lines[k]:
                k += 1
            rows = []
            for j in range(make_samples.NY):
                row = values[j * make_samples.NX:(j + 1) * make_samples.NX]
                f = factors[j * make_samples.NX:(j + 1) * make_samples.NX]
                rows.append(" ".join("%.6g" % (v * g) for v, g in zip(row, f)))
            out.append("\n".join(rows) + " /")
        k += 1
    return "\n".join(out).replace("ASCII REPORT PCA_HISTORY_MATCH", "ASCII REPORT TRUTH")


def control_step_end_days():
    """The end day of every schedule segment (TSTEP records, in order)."""
    with open(make_samples.DECK) as f:
        words = [w for line in f for w in line.split("--", 1)[0].split()]
    ends, day = [], 0.0
    for k, w in enumerate(words):
        if w == "TSTEP":
            for v in words[k + 1:]:
                if v == "/":
                    break
                day += float(v)
            ends.append(day)
    return ends


def run_truth(kova):
    folder = tempfile.mkdtemp(prefix="pca_history_")
    with open(os.path.join(folder, "TRUTH.txt"), "w") as f:
        f.write(truth_deck())
    with open(os.path.join(folder, "OPT.txt"), "w") as f:
        f.write("SIMULATOR\nTRUTH.txt\nOPTPARS\nWWIR I1 -1000 -1 /\n/\nEND\n")
    try:
        subprocess.run([kova, "OPT.txt"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        tables = [n for n in os.listdir(folder) if n.endswith(".rates.txt")]
        assert len(tables) == 1, tables
        with open(os.path.join(folder, tables[0])) as f:
            header = f.readline().split()
            rows = [[float(v) for v in line.split()] for line in f if line.strip()]
    finally:
        shutil.rmtree(folder)
    return header, rows


def general(v):
    return "%.12g" % v


def main():
    kova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "rel", "app", "kova")
    header, rows = run_truth(os.path.abspath(kova))
    column = {name: k for k, name in enumerate(header)}
    wells = sorted({name.split(":")[0] for name in header if ":" in name})
    lines, count = [], 0
    for step, end in enumerate(control_step_end_days()):
        row = [r for r in rows if abs(r[1] - end) < 1e-9][-1]
        lines += ["", "-- PROD data for control step #%d" % step, ""]
        for well in wells:
            bhp = row[column[well + ":BHP"]]
            injector = well + ":WIR" in column and row[column[well + ":WIR"]] < 0.0
            if injector:
                # Injection negative; the water rate is the well's target.
                water, oil = row[column[well + ":WIR"]], 0.0
                word, values = "WATER_RATE", [0, 0, oil, 0, water, 0, bhp, BHP_STD]
                count += 1
            else:
                water, oil = row[column[well + ":WPR"]], row[column[well + ":OPR"]]
                std = lambda r: max(RATE_STD_FRACTION * abs(r), RATE_STD_FLOOR) if r != 0.0 else 0.0
                word, values = "BHP", [0, 0, oil, std(oil), water, std(water), bhp, 0]
                count += (oil != 0.0) + (water != 0.0)
            lines.append("%6s%5d%17s" % (well, step, word) + "".join("%20s" % general(v) for v in values) + " /")
    with open(HISTORY, "w") as f:
        f.write("-- Written by make_history.py from a forward run of the truth deck (see there).\n")
        f.write("HISTORY\n\n-- total number of rate/BHP measurements:\n%d /\n\n" % count)
        f.write("--well  i_reg%15s" % " Control")
        f.write("".join("%20s" % h for h in (" GAS Rate", "STD GAS", "OIL Rate", "STD OIL", "WATER Rate",
                                              "STD WATER", "BHP", "STD BHP")) + "\n")
        f.write("------  -----%15s" % "------------" + "%20s" % "------------" * 8 + "\n")
        f.write("\n".join(lines) + "\n/\n")
    with open(TRUTH, "w") as f:
        for k, g in zip(make_samples.deck_array("PERMX"), truth_factors()):
            f.write("%.10f\n" % math.log(k * g))


if __name__ == "__main__":
    main()
