#!/usr/bin/env python3
"""Writes a synthetic three-phase black-oil waterflood deck of any size, with
its optimization file, for timing whole runs at scale.

Layered log-normal permeability (sigma 1.2 around a different mean in every
layer, vertical permeability a tenth of the horizontal), a dipping top,
undersaturated oil, one water injector completed in the bottom five layers of
corner (1, 1) and producers at random columns completed in layers 2-4, each
on an oil-rate target with a bottom-hole pressure limit. The default size is
24 x 25 x 15 = 9,000 cells with 25 producers over 900 days.

With --drop-at DAY a schedule segment starting at that day divides every
producer's oil target by --drop-factor (15) and the next one, --drop-days (60)
days later, gives the targets back: the producers' bottom-hole pressures rise
above the pressure of depleted layers, whose perforations then take fluid
back from the wellbore.

    bench/decks/make_waterflood_deck.py OUT_FOLDER [--nx 24 --ny 25 --nz 15]
        [--producers 25] [--days 900] [--seed 7]
        [--drop-at DAY [--drop-factor 15] [--drop-days 60]]
    build/release/app/kova OUT_FOLDER/OPT.txt
"""
import argparse
import math
import os
import random

LAYER_MEANS = [100, 300, 30, 150, 500, 60, 200, 20, 400, 80, 250, 40, 120, 350, 90]
LAYER_THICKNESS = [6.1, 4.6, 7.6, 5.5, 9.1, 3.0, 6.1, 8.2, 4.3, 10.7, 5.2, 7.3, 6.7, 9.8, 12.2]

FLUID = """ROCK
250 5e-5 /
SCOND
1.01325 288.7 9.80665e-5 /
DENSITY
785 1000 0.9 /
SWOF
0.15 0.000 1.0000 0.0
0.20 0.005 0.8000 0.0
0.30 0.030 0.5000 0.0
0.40 0.080 0.2800 0.0
0.50 0.150 0.1300 0.0
0.60 0.250 0.0500 0.0
0.70 0.380 0.0120 0.0
0.80 0.550 0.0010 0.0
0.85 0.650 0.0000 0.0
1.00 1.000 0.0000 0.0 /
SGOF
0.00 0.000 1.0000 0.0
0.02 0.000 0.9970 0.0
0.05 0.005 0.9800 0.0
0.12 0.025 0.7000 0.0
0.20 0.075 0.3500 0.0
0.25 0.125 0.2000 0.0
0.30 0.190 0.0900 0.0
0.40 0.410 0.0210 0.0
0.45 0.600 0.0100 0.0
0.50 0.720 0.0010 0.0
0.60 0.870 0.0001 0.0
0.70 0.940 0.0000 0.0
0.85 0.984 0.0000 0.0 /
PVTW
250 1.02 4.5e-5 0.3 0 /
PVTO
1.16 1.0 1.062 1.040
32.0 62.0 1.150 0.975
66.0 124.0 1.207 0.910
113.0 248.0 1.295 0.830
165.0 372.0 1.435 0.695
165.0 500.0 1.420 0.760 /
PVDG
1.0 0.9358 0.0080
62.0 0.0168 0.0096
124.0 0.0084 0.0112
248.0 0.0042 0.0140
372.0 0.0029 0.0189 /
PRESSURE
250 /
SWAT
0.15 /
SGAS
0 /
RS
100 /
"""


def rows(values):
    """Ten values per line, the record closed with a slash."""
    text = [" ".join("%.4g" % v for v in values[i:i + 10]) for i in range(0, len(values), 10)]
    return "\n".join(text) + " /\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--nx", type=int, default=24)
    parser.add_argument("--ny", type=int, default=25)
    parser.add_argument("--nz", type=int, default=15)
    parser.add_argument("--producers", type=int, default=25)
    parser.add_argument("--days", type=int, default=900)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--drop-at", type=float, default=None)
    parser.add_argument("--drop-factor", type=float, default=15.0)
    parser.add_argument("--drop-days", type=float, default=60.0)
    a = parser.parse_args()
    if a.nz < 5 or a.producers >= a.nx * a.ny:
        parser.error("needs at least 5 layers and fewer producers than columns")
    if a.drop_at is not None and not (0 < a.drop_at and a.drop_at + a.drop_days < a.days and a.drop_factor > 0):
        parser.error("the drop segment must start and end inside the run, with a positive factor")
    random.seed(a.seed)
    nx, ny, nz = a.nx, a.ny, a.nz
    layer = lambda k: k % len(LAYER_MEANS)
    n = nx * ny * nz
    perm = [math.exp(random.gauss(math.log(LAYER_MEANS[layer(k)]), 1.2))
            for k in range(nz) for _ in range(nx * ny)]
    thickness = [LAYER_THICKNESS[layer(k)] for k in range(nz)]
    depth = []
    for k in range(nz):
        centre = 2700.0 + sum(thickness[:k]) + thickness[k] / 2
        depth += [centre + 1.8 * i + 0.9 * j for j in range(ny) for i in range(nx)]
    columns = set()
    while len(columns) < a.producers:
        column = (random.randint(1, nx), random.randint(1, ny))
        if column != (1, 1):
            columns.add(column)
    producers = sorted(columns)

    deck = ["-- Synthetic %d x %d x %d black-oil waterflood: one water injector, %d producers,\n"
            "-- %d days (written by bench/decks/make_waterflood_deck.py, seed %d).\n"
            % (nx, ny, nz, a.producers, a.days, a.seed),
            "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\nDIMENS\n%d %d %d /\n" % (nx, ny, nz),
            "DX\n%d*91.44 /\nDY\n%d*91.44 /\n" % (n, n),
            "DZ\n" + rows([thickness[k] for k in range(nz) for _ in range(nx * ny)]),
            "PERMX\n" + rows(perm), "PERMY\n" + rows(perm), "PERMZ\n" + rows([0.1 * p for p in perm]),
            "PORO\n" + rows([0.087 + 0.004 * (k % 5) for k in range(nz) for _ in range(nx * ny)]),
            "DEPTH\n" + rows(depth), FLUID,
            "WELSPECS\nINJ G 1 1 2700 /\n"]
    deck += ["P%d G %d %d 2700 /\n" % (w + 1, i, j) for w, (i, j) in enumerate(producers)]
    deck.append("/\nCOMPDAT\nINJ 1 1 %d %d OPEN * * 0.2 /\n" % (nz - 4, nz))
    deck += ["P%d %d %d 2 4 OPEN * * 0.2 /\n" % (w + 1, i, j) for w, (i, j) in enumerate(producers)]
    deck.append("/\nWCONINJE\nINJ WATER OPEN RATE %g * 400 /\n/\n" % (200.0 * a.producers))
    targets = [300.0 if w % 3 else 150.0 for w in range(a.producers)]

    def producer_controls(factor):
        return "WCONPROD\n" + "".join("P%d OPEN ORAT %g * * * * 70 /\n" % (w + 1, t / factor)
                                       for w, t in enumerate(targets)) + "/\n"

    def steps(start, end):
        """Report steps of about 30 days from start to end."""
        count = max(1, int(round((end - start) / 30.0)))
        return "TSTEP\n%d*%g /\n" % (count, (end - start) / count)

    deck.append(producer_controls(1.0))
    deck.append("TUNING\n0.1 30 /\nOUTPUT\nASCII REPORT WATERFLOOD /\n")
    if a.drop_at is None:
        deck.append(steps(0, a.days))
    else:
        back = a.drop_at + a.drop_days
        deck += [steps(0, a.drop_at), producer_controls(a.drop_factor), steps(a.drop_at, back),
                 producer_controls(1.0), steps(back, a.days)]
    deck.append("END\n")
    os.makedirs(a.folder, exist_ok=True)
    with open(os.path.join(a.folder, "WATERFLOOD.txt"), "w") as f:
        f.write("".join(deck))
    with open(os.path.join(a.folder, "OPT.txt"), "w") as f:
        f.write("-- One forward run of the synthetic waterflood (consistency-check mode).\n"
                "SIMULATOR\nWATERFLOOD.txt\n\nOPTPARS\nWWIR INJ 1e3 1e4 /\n/\n\nEND\n")


if __name__ == "__main__":
    main()
