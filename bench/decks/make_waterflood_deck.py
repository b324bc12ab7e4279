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

With --peer the same model is also written as WATERFLOOD.DATA in the sectioned
keyword format of other black-oil simulators (METRIC units: bar, m, days, sm3,
kg/m3, cP, mD, the units of the kova deck) for side-by-side runs with
bench/compare_peer.sh: the same grid, tables, rock, initial state, controls
and report times, every connection factor given as the Peaceman index kova
computes, and no restart output (see peer_deck.py). Its PVT tables get
rows on --peer-pvt-rows N (100) even pressure intervals, values linear in
pressure between the given rows, so that its interpolation between rows
matches kova's: kova interpolates volume factors and viscosities linearly
in pressure, the peer 1/B and 1/(mu B), which on the five-row gas table
gives gas volume factors up to 8 % smaller between rows (the three-phase
deck's field totals then differed by 2 % in oil and 3.7 % in water; with
the dense rows by 0.06 % and 0.7 %). 0 writes the tables as given. --two-phase writes a dead-oil waterflood instead: 40 x 30 x 15
cells, some inactive, eight rate injectors, four BHP producers, ten years of
monthly reports. --nx, --ny and --nz size it too, and --scale CELLS (such as
10k, 100k or 1M) picks about that many cells: --nz layers (15) under a 4:3
area of 91.44 m columns, nx and ny rounded (100k: 94 x 71 x 15). The wells
keep their places relative to the area (corners, edge middles, centre,
quarter points) and the injection rate grows with the area; --days shortens
the horizon (whole months).

    bench/decks/make_waterflood_deck.py OUT_FOLDER [--nx 24 --ny 25 --nz 15]
        [--producers 25] [--days 900] [--seed 7]
        [--drop-at DAY [--drop-factor 15] [--drop-days 60]]
        [--two-phase [--scale CELLS]]
        [--peer [--peer-pvt-rows N]]
    build/release/app/kova OUT_FOLDER/OPT.txt
"""
import argparse
import math
import os
import random

import peer_deck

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

# Two-phase variant: dead oil and water, the same rock and water tables.
FLUID_TWO_PHASE = """ROCK
250 5e-5 /
DENSITY
785 1000 0.9 /
""" + FLUID[FLUID.index("SWOF"):FLUID.index("SGOF")] + """PVTW
250 1.02 4.5e-5 0.3 0 /
PVDO
50 1.090 1.10
150 1.080 1.15
250 1.070 1.20
350 1.060 1.25
450 1.050 1.30
550 1.040 1.35 /
PRESSURE
250 /
SWAT
0.15 /
"""


def rounded(values):
    """The values as the decks hold them (four significant digits)."""
    return [float("%.4g" % v) for v in values]


def rows(values):
    """Ten values per line, the record closed with a slash."""
    text = [" ".join("%.4g" % v for v in values[i:i + 10]) for i in range(0, len(values), 10)]
    return "\n".join(text) + " /\n"


def layered_grid(nx, ny, nz):
    """Permeability (log-normal around each layer's mean), layer thicknesses,
    cell-centre depths of the dipping layers and porosity, natural order."""
    layer = lambda k: k % len(LAYER_MEANS)
    perm = [math.exp(random.gauss(math.log(LAYER_MEANS[layer(k)]), 1.2))
            for k in range(nz) for _ in range(nx * ny)]
    thickness = [LAYER_THICKNESS[layer(k)] for k in range(nz)]
    depth = []
    for k in range(nz):
        centre = 2700.0 + sum(thickness[:k]) + thickness[k] / 2
        depth += [centre + 1.8 * i + 0.9 * j for j in range(ny) for i in range(nx)]
    poro = [0.087 + 0.004 * (k % 5) for k in range(nz) for _ in range(nx * ny)]
    return perm, thickness, depth, poro


def grid_text(nx, ny, nz, perm, thickness, depth, poro, actnum):
    n = nx * ny * nz
    text = ["DIMENS\n%d %d %d /\n" % (nx, ny, nz),
            "DX\n%d*91.44 /\nDY\n%d*91.44 /\n" % (n, n),
            "DZ\n" + rows([thickness[k] for k in range(nz) for _ in range(nx * ny)]),
            "PERMX\n" + rows(perm), "PERMY\n" + rows(perm), "PERMZ\n" + rows([0.1 * p for p in perm]),
            "PORO\n" + rows(poro)]
    if actnum:
        text.append("ACTNUM\n" + rows(actnum))
    text.append("DEPTH\n" + rows(depth))
    return text


def steps(start, end, length=30.0):
    """Report steps of about length days from start to end."""
    count = max(1, int(round((end - start) / length)))
    return "TSTEP\n%d*%g /\n" % (count, (end - start) / count)


def write_decks(a, deck, model, control_well):
    os.makedirs(a.folder, exist_ok=True)
    text = "".join(deck)
    if a.eps_rhs is not None:
        # The conservation bound of the Newton test; the well rows keep the
        # default 1e-4 (NONLINEAR alone would hand its bound to them too).
        settings = "NONLINEAR\nAPPL %g /\nFACILITY\n1e-4 0 0.1 0 0.005 0.001 /\n" % a.eps_rhs
        text = text.replace("TUNING\n", settings + "TUNING\n", 1)
    with open(os.path.join(a.folder, "WATERFLOOD.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(a.folder, "OPT.txt"), "w") as f:
        f.write("-- One forward run of the synthetic waterflood (consistency-check mode).\n"
                "SIMULATOR\nWATERFLOOD.txt\n\nOPTPARS\nWWIR %s -1e4 -1e3 /\n/\n\nEND\n" % control_well)
    if a.peer:
        with open(os.path.join(a.folder, "WATERFLOOD.DATA"), "w") as f:
            f.write(peer_deck.write(model))


def three_phase(a):
    nx, ny, nz = a.nx, a.ny, a.nz
    perm, thickness, depth, poro = layered_grid(nx, ny, nz)
    columns = set()
    while len(columns) < a.producers:
        column = (random.randint(1, nx), random.randint(1, ny))
        if column != (1, 1):
            columns.add(column)
    producers = sorted(columns)

    deck = ["-- Synthetic %d x %d x %d black-oil waterflood: one water injector, %d producers,\n"
            "-- %d days (written by bench/decks/make_waterflood_deck.py, seed %d).\n"
            % (nx, ny, nz, a.producers, a.days, a.seed),
            "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\n"]
    deck += grid_text(nx, ny, nz, perm, thickness, depth, poro, [])
    deck += [FLUID, "WELSPECS\nINJ G 1 1 2700 /\n"]
    deck += ["P%d G %d %d 2700 /\n" % (w + 1, i, j) for w, (i, j) in enumerate(producers)]
    deck.append("/\nCOMPDAT\nINJ 1 1 %d %d OPEN * * 0.2 /\n" % (nz - 4, nz))
    deck += ["P%d %d %d 2 4 OPEN * * 0.2 /\n" % (w + 1, i, j) for w, (i, j) in enumerate(producers)]
    injection = "INJ WATER OPEN RATE %g * 400" % (200.0 * a.producers)
    deck.append("/\nWCONINJE\n%s /\n/\n" % injection)
    targets = [300.0 if w % 3 else 150.0 for w in range(a.producers)]

    def producer_records(factor):
        return "".join("P%d OPEN ORAT %g * * * * 70\n" % (w + 1, t / factor) for w, t in enumerate(targets))

    def producer_controls(factor):
        return "WCONPROD\n" + producer_records(factor).replace("\n", " /\n") + "/\n"

    deck.append(producer_controls(1.0))
    deck.append("TUNING\n0.1 30 /\nOUTPUT\nASCII REPORT WATERFLOOD /\n")
    if a.drop_at is None:
        schedule = [(1.0, (0, a.days))]
        deck.append(steps(0, a.days))
    else:
        back = a.drop_at + a.drop_days
        schedule = [(1.0, (0, a.drop_at)), (a.drop_factor, (a.drop_at, back)), (1.0, (back, a.days))]
        deck += [steps(0, a.drop_at), producer_controls(a.drop_factor), steps(a.drop_at, back),
                 producer_controls(1.0), steps(back, a.days)]
    deck.append("END\n")
    model = peer_deck.Model(
        nx=nx, ny=ny, nz=nz, dx=91.44, dy=91.44, thickness=thickness, depth=depth,
        perm=rounded(perm), permz=rounded([0.1 * p for p in perm]), poro=rounded(poro),
        fluid=FLUID, phases=("OIL", "WATER", "GAS"),
        wells=[("INJ", "WATER", 1, 1, list(range(nz - 4, nz + 1)))] +
              [("P%d" % (w + 1), "OIL", i, j, [2, 3, 4]) for w, (i, j) in enumerate(producers)],
        reference_depth=2700.0, diameter=0.2, injection=[injection],
        segments=[(producer_records(f), steps(*span)) for f, span in schedule],
        initial_step=0.1, max_step=30.0, pvt_rows=a.peer_pvt_rows)
    write_decks(a, deck, model, "INJ")


def two_phase(a):
    """Dead oil and water: eight water injectors on rate targets (the edges,
    the corners and the centre), four producers on bottom-hole pressure, a
    shale patch in layer 6 and a cut-off corner inactive, monthly reports."""
    nx, ny, nz = a.nx, a.ny, a.nz
    perm, thickness, depth, poro = layered_grid(nx, ny, nz)
    actnum = [0 if (k == 5 and i < nx // 2) or i + j >= nx + ny - 10 else 1
              for k in range(nz) for j in range(ny) for i in range(nx)]
    injectors = [(1, 1), (nx // 2, 1), (nx, 1), (1, ny // 2), (nx, ny // 2), (1, ny), (nx // 2, ny),
                 (nx // 2, ny // 2)]
    producers = [(nx // 4, ny // 4), (3 * nx // 4, ny // 4), (nx // 4, 3 * ny // 4), (3 * nx // 4, 3 * ny // 4)]
    active = lambda i, j, k: actnum[(k - 1) * nx * ny + (j - 1) * nx + (i - 1)] == 1
    wells = [("I%d" % (w + 1), "WATER", i, j, [k for k in range(nz - 7, nz + 1) if active(i, j, k)])
             for w, (i, j) in enumerate(injectors)]
    wells += [("P%d" % (w + 1), "OIL", i, j, [k for k in range(1, 8) if active(i, j, k)])
              for w, (i, j) in enumerate(producers)]
    if any(not layers for *_, layers in wells):
        raise SystemExit("the grid is too small for the two-phase well pattern")
    rate = 14000.0 / len(injectors) * (nx * ny) / 1200.0
    injection = ["I%d WATER OPEN RATE %g * 400" % (w + 1, rate) for w in range(len(injectors))]
    production = "".join("P%d OPEN BHP * * * * * 180\n" % (w + 1) for w in range(len(producers)))
    months = int(round(a.days / 30.4375))
    tstep = "TSTEP\n%d*30.4375 /\n" % months
    deck = ["-- Synthetic %d x %d x %d dead-oil waterflood: %d rate injectors, %d BHP producers,\n"
            "-- %d monthly reports (written by bench/decks/make_waterflood_deck.py --two-phase, seed %d).\n"
            % (nx, ny, nz, len(injectors), len(producers), months, a.seed),
            "MODEL\nNATURAL DEADOIL ISOTHERMAL /\n"]
    deck += grid_text(nx, ny, nz, perm, thickness, depth, poro, actnum)
    deck += [FLUID_TWO_PHASE, "WELSPECS\n"]
    deck += ["%s G %d %d 2700 /\n" % (w, i, j) for w, _, i, j, _ in wells]
    deck.append("/\nCOMPDAT\n")
    deck += ["%s %d %d %d %d OPEN * * 0.2 /\n" % (w, i, j, k, k) for w, _, i, j, layers in wells for k in layers]
    deck.append("/\nWELLSTRE\n" + "".join("I%d 1 0 /\n" % (w + 1) for w in range(len(injectors))) + "/\n")
    deck.append("WCONINJE\n" + "".join(r + " /\n" for r in injection) + "/\n")
    deck.append("WCONPROD\n" + production.replace("\n", " /\n") + "/\n")
    deck.append("TUNING\n0.1 30.4375 /\nOUTPUT\nASCII REPORT WATERFLOOD /\n" + tstep + "END\n")
    model = peer_deck.Model(
        nx=nx, ny=ny, nz=nz, dx=91.44, dy=91.44, thickness=thickness, depth=depth,
        perm=rounded(perm), permz=rounded([0.1 * p for p in perm]), poro=rounded(poro),
        fluid=FLUID_TWO_PHASE, phases=("OIL", "WATER"), wells=wells,
        reference_depth=2700.0, diameter=0.2, injection=injection, segments=[(production, tstep)],
        initial_step=0.1, max_step=30.4375, actnum=actnum, pvt_rows=a.peer_pvt_rows)
    write_decks(a, deck, model, "I1")


def cell_count(text):
    """A cell count as 100000, 100k or 1M."""
    factors = {"k": 1e3, "m": 1e6}
    factor = factors.get(text[-1:].lower(), 1.0)
    try:
        count = float(text[:-1] if factor != 1.0 else text) * factor
    except ValueError:
        raise argparse.ArgumentTypeError("not a cell count: %s" % text)
    if count < 1:
        raise argparse.ArgumentTypeError("not a cell count: %s" % text)
    return count


def scaled_area(cells, nz):
    """(nx, ny) of a 4:3 area of columns giving about cells cells with nz layers."""
    columns = cells / nz
    nx = max(1, int(round(math.sqrt(columns * 4.0 / 3.0))))
    ny = max(1, int(round(columns / nx)))
    return nx, ny


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--two-phase", action="store_true",
                        help="dead-oil waterflood: 40 x 30 x 15, 8 rate injectors, 4 BHP producers, 10 years")
    parser.add_argument("--scale", type=cell_count, default=None,
                        help="two-phase model of about CELLS cells (10k, 100k, 1M, ...): --nz layers, 4:3 area")
    parser.add_argument("--nx", type=int, default=None)
    parser.add_argument("--ny", type=int, default=None)
    parser.add_argument("--nz", type=int, default=15)
    parser.add_argument("--producers", type=int, default=25)
    parser.add_argument("--days", type=float, default=None)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--drop-at", type=float, default=None)
    parser.add_argument("--drop-factor", type=float, default=15.0)
    parser.add_argument("--drop-days", type=float, default=60.0)
    parser.add_argument("--peer", action="store_true", help="also write WATERFLOOD.DATA")
    parser.add_argument("--peer-pvt-rows", type=int, default=100,
                        help="resample the peer's PVT tables on that many pressure intervals (kova's "
                             "interpolation; 0: as given)")
    parser.add_argument("--eps-rhs", type=float, default=None,
                        help="kova's Newton bound on the conservation rows (NONLINEAR; default: kova's 1e-4). "
                             "bench/compare_peer.py --peer-cnv gives the peer the same bound")
    a = parser.parse_args()
    sizes = (40, 30, 3652.5) if a.two_phase else (24, 25, 900)
    if a.scale is not None:
        if not a.two_phase or a.nx is not None or a.ny is not None:
            parser.error("--scale sizes the two-phase model and replaces --nx and --ny")
        sizes = scaled_area(a.scale, a.nz) + sizes[2:]
    a.nx = a.nx if a.nx is not None else sizes[0]
    a.ny = a.ny if a.ny is not None else sizes[1]
    a.days = a.days if a.days is not None else sizes[2]
    if a.two_phase and a.drop_at is not None:
        parser.error("--drop-at belongs to the three-phase deck")
    if a.nz < 8 if a.two_phase else a.nz < 5 or a.producers >= a.nx * a.ny:
        parser.error("needs at least 5 layers (8 with --two-phase) and fewer producers than columns")
    if a.drop_at is not None and not (0 < a.drop_at and a.drop_at + a.drop_days < a.days and a.drop_factor > 0):
        parser.error("the drop segment must start and end inside the run, with a positive factor")
    random.seed(a.seed)
    if a.two_phase:
        two_phase(a)
    else:
        three_phase(a)


if __name__ == "__main__":
    main()
