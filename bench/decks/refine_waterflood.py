#!/usr/bin/env python3
"""Writes a refined copy of examples/waterflood_2d for timing runs.

    refine_waterflood.py N OUTDIR

The 15 x 15 layer of 300 m x 300 m becomes N x N cells of the same extent; the
permeability and porosity fields are interpolated bilinearly from the coarse
cell centres, the wells keep their places (centre injector, corner producers)
and their rates, so the flood is the same one seen on a finer grid.
"""
import os
import re
import sys


def read_deck(path):
    with open(path) as f:
        return f.read()


def keyword_values(text, keyword, count):
    m = re.search(r"^" + keyword + r"\s*\n(.*?)/", text, re.S | re.M)
    values = [float(v) for v in m.group(1).split()]
    if len(values) != count:
        raise SystemExit("%s: %d values, expected %d" % (keyword, len(values), count))
    return values


def interpolate(coarse, nc, n):
    out = []
    for j in range(n):
        y = (j + 0.5) * nc / n - 0.5
        j0 = min(max(int(y // 1), 0), nc - 2)
        ty = min(max(y - j0, 0.0), 1.0)
        for i in range(n):
            x = (i + 0.5) * nc / n - 0.5
            i0 = min(max(int(x // 1), 0), nc - 2)
            tx = min(max(x - i0, 0.0), 1.0)
            a = coarse[j0 * nc + i0]
            b = coarse[j0 * nc + i0 + 1]
            c = coarse[(j0 + 1) * nc + i0]
            d = coarse[(j0 + 1) * nc + i0 + 1]
            out.append((1 - ty) * ((1 - tx) * a + tx * b) + ty * ((1 - tx) * c + tx * d))
    return out


def rows(values, fmt, per_line):
    lines = []
    for k in range(0, len(values), per_line):
        lines.append(" ".join(fmt % v for v in values[k:k + per_line]))
    return "\n".join(lines) + " /"


def main():
    n = int(sys.argv[1])
    outdir = sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "..", "..", "examples", "waterflood_2d")
    deck = read_deck(os.path.join(src, "WATERFLOOD_2D.txt"))
    nc = 15
    perm = interpolate(keyword_values(deck, "PERMX", nc * nc), nc, n)
    poro = interpolate(keyword_values(deck, "PORO", nc * nc), nc, n)
    cells = n * n
    size = 300.0 / n
    c = n // 2 + 1
    body = deck
    body = re.sub(r"^DIMENS\s*\n.*?/", "DIMENS\n%d %d 1 /" % (n, n), body, flags=re.S | re.M)
    body = re.sub(r"^DX\s*\n.*?/", "DX\n%d*%g /" % (cells, size), body, flags=re.S | re.M)
    body = re.sub(r"^DY\s*\n.*?/", "DY\n%d*%g /" % (cells, size), body, flags=re.S | re.M)
    body = re.sub(r"^DZ\s*\n.*?/", "DZ\n%d*8 /" % cells, body, flags=re.S | re.M)
    body = re.sub(r"^PERMX\s*\n.*?/", "PERMX\n" + rows(perm, "%.1f", 20), body, flags=re.S | re.M)
    body = re.sub(r"^PERMY\s*\n.*?/", "PERMY\n" + rows(perm, "%.1f", 20), body, flags=re.S | re.M)
    body = re.sub(r"^PERMZ\s*\n.*?/", "PERMZ\n%d*10 /" % cells, body, flags=re.S | re.M)
    body = re.sub(r"^PORO\s*\n.*?/", "PORO\n" + rows(poro, "%.4f", 20), body, flags=re.S | re.M)
    body = re.sub(r"^DEPTH\s*\n.*?/", "DEPTH\n%d*1500 /" % cells, body, flags=re.S | re.M)
    places = {"INJ": (c, c), "P1": (1, 1), "P2": (n, 1), "P3": (1, n), "P4": (n, n)}
    for name, (i, j) in places.items():
        body = re.sub(r"^%s G \d+ \d+" % name, "%s G %d %d" % (name, i, j), body, flags=re.M)
        body = re.sub(r"^%s \d+ \d+ 1 1 OPEN" % name, "%s %d %d 1 1 OPEN" % (name, i, j), body, flags=re.M)
    body = body.replace("WATERFLOOD_2D /", "WATERFLOOD_%dX%d /" % (n, n))
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "WATERFLOOD_2D.txt"), "w") as f:
        f.write(body)
    with open(os.path.join(src, "OPT.txt")) as f:
        opt = f.read()
    with open(os.path.join(outdir, "OPT.txt"), "w") as f:
        f.write(opt)


if __name__ == "__main__":
    main()
