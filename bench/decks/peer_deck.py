"""Writes a bench model in the sectioned keyword format (RUNSPEC, GRID, PROPS,
SOLUTION, SUMMARY, SCHEDULE; METRIC units) that other black-oil simulators
read, so one model runs in kova and in a yardstick simulator with the same
physics.

The model's fluid text is kova's (ROCK, SCOND, DENSITY, SWOF, SGOF, PVTW,
PVTO, PVDG, PVDO and uniform PRESSURE, SWAT, SGAS, RS); kova's units (bar, m,
days, sm3, kg/m3, cP, mD) are the METRIC units, so the numbers carry over. Two
translations: a kova PVTO is one list of rows in which rows of one gas-oil
ratio form an undersaturated branch, here one record per ratio; SCOND (the
standard conditions, 1.01325 bar and 288.7 K) is the METRIC default and is
left out.

The grid is written as corner points: every layer's top and bottom are planes
that dip like kova's DEPTH values (depth = a + bx * i + by * j at the cell
centres), so neighbouring cells share whole faces, the cell volumes are
dx * dy * dz and the centres sit at kova's depths; a stair-stepped TOPS grid
would cut the lateral faces down to their overlap and add connections kova
does not have. Every connection factor is given explicitly, computed with the
Peaceman formula kova uses (vertical well, kh = sqrt(kx ky) dz, r0 from the
cell sizes and the permeability ratio, no skin), so both runs have the same
well indices.
"""
import math
from dataclasses import dataclass, field

# 2 pi times the metric Darcy factor: mD m / cP -> sm3/day/bar per unit of kh.
WELL_INDEX_FACTOR = 0.05357492834509528


@dataclass
class Model:
    nx: int
    ny: int
    nz: int
    dx: float
    dy: float
    thickness: list          # per layer [m]
    depth: list              # cell-centre depths as kova reads them [m], natural order
    perm: list               # PERMX = PERMY [mD]
    permz: list
    poro: list
    fluid: str               # kova's fluid and initial-state text
    phases: tuple            # ("OIL", "WATER"[, "GAS"])
    wells: list              # (name, phase, i, j, [connected layers]), 1-based
    reference_depth: float
    diameter: float
    injection: list          # WCONINJE records, kova's layout (the same items)
    segments: list           # (WCONPROD records one a line, TSTEP text) per schedule segment
    initial_step: float
    max_step: float
    actnum: list = field(default_factory=list)  # empty: all active
    pvt_rows: int = 0        # > 0: PVT tables resampled on that many pressure intervals


def keyword_blocks(text):
    """(keyword, list of data lines) in order of the text; comments dropped."""
    blocks = []
    for line in text.splitlines():
        line = line.split("--")[0].strip()
        if not line:
            continue
        if line[0].isalpha():
            blocks.append((line.split()[0], []))
        else:
            blocks[-1][1].append(line)
    return blocks


def defaults(record):
    """kova's lone '*' default written as the standard '1*'."""
    return " ".join("1*" if token == "*" else token for token in record.split())


def numbers(lines):
    return [float(v) for line in lines for v in line.replace("/", " ").split()]


def interpolate(rows, column, x):
    """Every column of rows linear in rows[.][column] at x (inside the range)."""
    for a, b in zip(rows, rows[1:]):
        if a[column] <= x <= b[column]:
            w = (x - a[column]) / (b[column] - a[column])
            return [u + (v - u) * w for u, v in zip(a, b)]
    raise ValueError("outside the table")


def dense_pressures(pressures, intervals):
    """The table's pressures and intervals + 1 even ones across their range."""
    low, high = pressures[0], pressures[-1]
    return sorted(set(pressures) | {low + (high - low) * i / intervals for i in range(intervals + 1)})


def pvto_records(lines, intervals=0):
    """kova's PVTO rows regrouped: one record per gas-oil ratio. With
    intervals > 0 records are added along the saturated curve, their ratio,
    volume factor and viscosity linear in pressure between the table's rows:
    kova resamples the curve so, while a reader that interpolates 1/B and
    1/(mu B) between sparse rows gives another oil."""
    rows = [numbers([line]) for line in lines]
    groups, last = [], None
    for row in rows:
        if row[0] == last:
            groups[-1].append(row)
        else:
            groups.append([row])
        last = row[0]
    if intervals > 0:
        saturated = {g[0][1]: g for g in groups}
        curve = [g[0] for g in groups]
        groups = [saturated.get(p) or [interpolate(curve, 1, p)]
                  for p in dense_pressures([g[0][1] for g in groups], intervals)]
    out = []
    for group in groups:
        rs, p, bo, mu = group[0]
        out.append("%.8g %.8g %.8g %.8g" % (rs, p, bo, mu) +
                   "".join("\n      %.8g %.8g %.8g" % tuple(row[1:]) for row in group[1:]))
    return "".join(record + " /\n" for record in out) + "/\n", len(out)


def dead_table(lines, intervals=0):
    """PVDG / PVDO rows; with intervals > 0 resampled linearly in pressure."""
    rows = [numbers([line]) for line in lines]
    if intervals > 0:
        rows = [interpolate(rows, 0, p) for p in dense_pressures([r[0] for r in rows], intervals)]
    return "\n".join("%.8g %.8g %.8g" % tuple(r) for r in rows) + "\n/\n", len(rows)


def peaceman_factor(m, cell, layer):
    kx = ky = m.perm[cell]
    r0 = 0.28 * math.sqrt(math.sqrt(ky / kx) * m.dx ** 2 + math.sqrt(kx / ky) * m.dy ** 2) / (
        (kx / ky) ** 0.25 + (ky / kx) ** 0.25)
    return WELL_INDEX_FACTOR * math.sqrt(kx * ky) * m.thickness[layer] / math.log(2.0 * r0 / m.diameter)


def corner_points(m):
    """COORD and ZCORN of the dipping layers through kova's cell-centre depths."""
    nx, ny, nz = m.nx, m.ny, m.nz
    layer0 = m.depth[0], m.depth[1] if nx > 1 else m.depth[0], m.depth[nx] if ny > 1 else m.depth[0]
    bx = layer0[1] - layer0[0] if nx > 1 else 0.0
    by = layer0[2] - layer0[0] if ny > 1 else 0.0
    top = m.depth[0] - m.thickness[0] / 2 - 0.5 * bx - 0.5 * by  # top of layer 1 at corner (0, 0)
    tops = [top + sum(m.thickness[:k]) for k in range(nz + 1)]
    coord = []
    for j in range(ny + 1):
        for i in range(nx + 1):
            coord += [i * m.dx, j * m.dy, tops[0], i * m.dx, j * m.dy, tops[-1] + abs(bx) * nx + abs(by) * ny]
    zcorn = []
    for k in range(nz):
        for surface in (tops[k], tops[k + 1]):
            for j in range(ny):
                for cj in (j, j + 1):
                    for i in range(nx):
                        zcorn += [surface + bx * i + by * cj, surface + bx * (i + 1) + by * cj]
    return coord, zcorn


def values(keyword, vals, fmt="%.6g"):
    lines = [" ".join(fmt % v for v in vals[i:i + 8]) for i in range(0, len(vals), 8)]
    return "%s\n%s /\n" % (keyword, "\n".join(lines))


def write(m):
    n = m.nx * m.ny * m.nz
    blocks = keyword_blocks(m.fluid)
    props, solution = [], []
    table_rows = 30
    for key, lines in blocks:
        if key == "SCOND":
            continue
        if key in ("PRESSURE", "SWAT", "SGAS", "RS"):
            (value,) = numbers(lines)
            solution.append("%s\n%d*%g /\n" % (key, n, value))
        elif key == "PVTO":
            text, count = pvto_records(lines, m.pvt_rows)
            props.append("PVTO\n" + text)
            table_rows = max(table_rows, count + 1)
        elif key in ("PVDG", "PVDO"):
            text, count = dead_table(lines, m.pvt_rows)
            props.append(key + "\n" + text)
            table_rows = max(table_rows, count + 1)
        elif key in ("SWOF", "SGOF"):
            props.append(key + "\n" + "\n".join(line.replace("/", "").strip() for line in lines) + "\n/\n")
        else:
            props.append(key + "\n" + "\n".join(lines) + "\n")
    if "GAS" in m.phases:
        props.append("STONE1\n")
    coord, zcorn = corner_points(m)
    out = ["-- Bench model for the yardstick simulator, the same model as WATERFLOOD.txt\n"
           "-- (written by bench/decks/make_waterflood_deck.py --peer).\n",
           "RUNSPEC\nTITLE\nkova bench model\nDIMENS\n%d %d %d /\n" % (m.nx, m.ny, m.nz),
           "".join(p + "\n" for p in m.phases),
           "DISGAS\n" if "GAS" in m.phases else "",
           "METRIC\nSTART\n1 'JAN' 2000 /\nTABDIMS\n1 1 30 %d 1* %d /\n" % (table_rows, table_rows),
           "WELLDIMS\n%d %d 1 %d /\n" % (len(m.wells), max(len(layers) for *_, layers in m.wells), len(m.wells)),
           "UNIFOUT\n",
           "GRID\n",
           values("COORD", coord), values("ZCORN", zcorn),
           values("PERMX", m.perm), values("PERMY", m.perm), values("PERMZ", m.permz),
           values("PORO", m.poro)]
    if m.actnum:
        out.append(values("ACTNUM", m.actnum, "%d"))
    out += ["PROPS\n"] + props + ["SOLUTION\n"] + solution
    out.append("SUMMARY\nRUNSUM\nSEPARATE\nFOPT\nFWPT\nFGPT\nFWIT\n")
    out.append("SCHEDULE\nRPTRST\n'BASIC=0' /\n")
    out.append("TUNING\n%g %g /\n/\n/\n" % (m.initial_step, m.max_step))
    out.append("WELSPECS\n" + "".join("'%s' 'G' %d %d %g '%s' /\n" % (w, i, j, m.reference_depth, ph)
                                      for w, ph, i, j, _ in m.wells) + "/\n")
    compdat = []
    for w, _, i, j, layers in m.wells:
        for k in layers:
            cell = (k - 1) * m.nx * m.ny + (j - 1) * m.nx + (i - 1)
            compdat.append("'%s' %d %d %d %d OPEN 1* %.8g %g /\n" % (w, i, j, k, k, peaceman_factor(m, cell, k - 1),
                                                                    m.diameter))
    out.append("COMPDAT\n" + "".join(compdat) + "/\n")
    out.append("WCONINJE\n" + "".join(defaults(record) + " /\n" for record in m.injection) + "/\n")
    for records, tstep in m.segments:
        out.append("WCONPROD\n" + "".join(defaults(r) + " /\n" for r in records.splitlines()) + "/\n")
        out.append(tstep)
    out.append("END\n")
    return "".join(out)
