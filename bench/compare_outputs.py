#!/usr/bin/python3
"""Compares the output files of two run folders of the same deck, as a
change that must leave results alone (an output or speed change) is checked
against the binary before it:

    bench/compare_outputs.py FOLDER_A FOLDER_B [FOLDER_A2 FOLDER_B2 ...]
    bench/compare_outputs.py --rates FOLDER_A FOLDER_B [...]

HDF5 result files (.h5): every group, dataset and attribute by name; each
dataset's shape, type and values, bit for bit (NaN equal to NaN; variable-
length records field by field). Storage (chunks, filters) is not compared:
readers see values only. Text files (tables, logs): line by line, leaving out
lines that carry timings or CPU seconds. Prints each difference and exits 1
when there is any. Needs h5py and numpy (Debian: python3-h5py).

With --rates, for a change that may move results (a solver setting, another
step path) the .rates.txt tables of each pair are compared at the days both
list (the report times): per column the largest difference relative to the
column's largest magnitude in A, and the largest over all columns, which is
printed last ("largest rate difference"). Exits 0.
"""
import glob
import os
import re
import sys

import h5py
import numpy as np

TIMING = re.compile(r"CPU secs|Totals:|seconds|\[ *\d+%\]|time:|Elapsed|Couldn|Cannot open")
SKIPPED = ("run.out", "err.txt", "time.txt")


def same_values(x, y):
    try:
        u, v = x[()], y[()]
    except ValueError:  # records with empty variable-length members
        return all(same_record(x, y, idx) for idx in np.ndindex(x.shape))
    if u.dtype.names:
        return all(np.array_equal(np.asarray(p[f]), np.asarray(q[f]))
                   for p, q in zip(u.ravel(), v.ravel()) for f in u.dtype.names)
    return np.array_equal(u, v, equal_nan=u.dtype.kind == "f")


def same_record(x, y, idx):
    for f in x.dtype.names or ():
        p = field(x, idx, f)
        q = field(y, idx, f)
        if (p is None) != (q is None) or (p is not None and not np.array_equal(np.asarray(p), np.asarray(q))):
            return False
    return True


def field(dataset, idx, name):
    try:
        return dataset[idx][name]
    except ValueError:
        return None


def compare_h5(fa, fb, note):
    with h5py.File(fa, "r") as a, h5py.File(fb, "r") as b:
        na, nb = [], []
        a.visit(na.append)
        b.visit(nb.append)
        for name in sorted(set(na) ^ set(nb)):
            note(f"{fa}: {name} only in one file")
        for name in na:
            if name not in b:
                continue
            x, y = a[name], b[name]
            if sorted(x.attrs) != sorted(y.attrs):
                note(f"{fa}: {name}: other attributes")
            for k in x.attrs:
                if k in y.attrs and not np.array_equal(np.asarray(x.attrs[k]), np.asarray(y.attrs[k])):
                    note(f"{fa}: {name}@{k}: attribute differs")
            if isinstance(x, h5py.Dataset):
                if x.shape != y.shape or x.dtype != y.dtype:
                    note(f"{fa}: {name}: shape or type {x.shape} {x.dtype} against {y.shape} {y.dtype}")
                elif not same_values(x, y):
                    note(f"{fa}: {name}: values differ")


def compare_folders(a, b, note):
    names = {os.path.basename(p) for p in glob.glob(os.path.join(a, "*")) + glob.glob(os.path.join(b, "*"))}
    for name in sorted(names):
        fa, fb = os.path.join(a, name), os.path.join(b, name)
        if name in SKIPPED or name.startswith("perf") or os.path.isdir(fa) or os.path.isdir(fb):
            continue
        if not (os.path.exists(fa) and os.path.exists(fb)):
            note(f"{name}: only in {a if os.path.exists(fa) else b}")
        elif name.endswith(".h5"):
            compare_h5(fa, fb, note)
        else:
            la = [line for line in open(fa, errors="replace") if not TIMING.search(line)]
            lb = [line for line in open(fb, errors="replace") if not TIMING.search(line)]
            if la != lb:
                note(f"{fa}: text differs ({len(la)} against {len(lb)} lines)")


def rate_table(path):
    """(column names, {day: row of floats}) of a .rates.txt table."""
    lines = [line.split() for line in open(path) if line.strip()]
    head = lines[0]
    day = head.index("Day")
    rows = {}
    for row in lines[1:]:
        rows[round(float(row[day]), 6)] = [float(v) for v in row]
    return head, rows


def compare_rates(a, b):
    """Largest relative difference of every rate column of the .rates.txt
    tables of folders a and b at the days both list; returns the largest
    (difference, column, day)."""
    worst = (0.0, "none", 0.0)
    for fa in sorted(glob.glob(os.path.join(a, "*.rates.txt"))):
        fb = os.path.join(b, os.path.basename(fa))
        if not os.path.exists(fb):
            print(f"{fa}: no table of that name in {b}")
            continue
        head, ra = rate_table(fa)
        head_b, rb = rate_table(fb)
        days = sorted(set(ra) & set(rb))
        columns = [c for c in head if ":" in c and c in head_b]
        print(f"{os.path.basename(fa)}: {len(days)} common days of {len(ra)} and {len(rb)} rows")
        for c in columns:
            i, j = head.index(c), head_b.index(c)
            scale = max((abs(ra[d][i]) for d in days), default=0.0)
            if scale == 0.0:
                continue
            diff, at = max((abs(ra[d][i] - rb[d][j]) / scale, d) for d in days)
            if diff > worst[0]:
                worst = (diff, c, at)
    print(f"{a} | {b}: largest rate difference {worst[0]:.3e} of the column's largest value ({worst[1]} at day {worst[2]:g})")
    return worst


def main():
    folders = sys.argv[1:]
    if folders and folders[0] == "--rates":
        pairs = folders[1:]
        if len(pairs) < 2 or len(pairs) % 2:
            print(__doc__)
            return 2
        for a, b in zip(pairs[::2], pairs[1::2]):
            compare_rates(a, b)
        return 0
    if len(folders) < 2 or len(folders) % 2:
        print(__doc__)
        return 2
    differences = []
    for a, b in zip(folders[::2], folders[1::2]):
        before = len(differences)
        compare_folders(a, b, differences.append)
        for line in differences[before:]:
            print(line)
        print(f"{a} | {b}: " + ("identical" if len(differences) == before else f"{len(differences) - before} differences"))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
