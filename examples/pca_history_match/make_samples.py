#!/usr/bin/env python3
"""Writes perm_samples.txt, the prior samples of the PCA history-match example.

Each sample is a log-permeability field of the 5 x 5 layer of
PCA_HISTORY_MATCH.txt: ln(PERMX) of the deck plus a random combination of
four smooth modes (a uniform shift, a trend along X, a trend along Y and a
saddle), so the samples span exactly four principal components. The file is
the single-file form of the cell-wise samples: one line per cell in the
grid's natural order (X fastest), one column per sample, natural logarithms.

The generator is seeded: running the script again writes the same file.
    python3 make_samples.py
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
DECK = os.path.join(HERE, "PCA_HISTORY_MATCH.txt")
SAMPLES = os.path.join(HERE, "perm_samples.txt")
NX, NY = 5, 5
SAMPLE_COUNT = 30
SEED = 20261217
# Standard deviation of each mode's coefficient.
MODE_STD = (0.3, 0.3, 0.3, 0.25)


def deck_array(keyword, path=DECK):
    """The numbers of a deck array keyword (expanding n*value repeats)."""
    words = []
    with open(path) as f:
        for line in f:
            line = line.split("--", 1)[0]
            words.extend(line.split())
    start = words.index(keyword) + 1
    values = []
    for w in words[start:]:
        if w == "/":
            break
        if "*" in w:
            count, value = w.split("*")
            values.extend([float(value)] * int(count))
        else:
            values.append(float(w))
    return values


def modes():
    """The four smooth modes, each a list of NX * NY cell values."""
    out = [[], [], [], []]
    for j in range(NY):
        for i in range(NX):
            x = (i - (NX - 1) / 2) / ((NX - 1) / 2)
            y = (j - (NY - 1) / 2) / ((NY - 1) / 2)
            out[0].append(1.0)
            out[1].append(x)
            out[2].append(y)
            out[3].append(math.cos(math.pi * x / 2) * math.cos(math.pi * y / 2) - 0.5)
    return out


def log_field(coefficients, base):
    """ln(base) plus the modes weighted by the coefficients."""
    m = modes()
    return [math.log(base[c]) + sum(a * m[k][c] for k, a in enumerate(coefficients)) for c in range(len(base))]


def main():
    base = deck_array("PERMX")
    assert len(base) == NX * NY
    rng = random.Random(SEED)
    samples = []
    for _ in range(SAMPLE_COUNT):
        coefficients = [rng.gauss(0.0, s) for s in MODE_STD]
        samples.append(log_field(coefficients, base))
    with open(SAMPLES, "w") as f:
        for c in range(NX * NY):
            f.write(" ".join("%.10f" % s[c] for s in samples) + "\n")


if __name__ == "__main__":
    main()
