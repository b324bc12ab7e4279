"""Reads a geomechanics fracture file with the VTK library's legacy reader
and checks it against the values the writer was given.

usage: check_fracture_vtk.py <FracStatus.vtk> <expected.txt>
expected.txt: "time t", "points n", per record "cell n0 n1 ..." (its face's
nodes), then "var<i> v0 v1 ..." (one value per record) for i = 0..5.
Exit 0 when every check holds, 1 otherwise (each failure printed)."""
import sys

import vtk

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def main(path, expected_path):
    time = None
    points = None
    cells = []
    arrays = {}
    with open(expected_path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "time":
                time = float(words[1])
            elif words[0] == "points":
                points = int(words[1])
            elif words[0] == "cell":
                cells.append([int(w) for w in words[1:]])
            elif words[0].startswith("var"):
                arrays[words[0]] = [float(w) for w in words[1:]]

    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.Update()
    grid = reader.GetOutput()
    check(grid.GetNumberOfPoints() == points, "points %d, expected %d" % (grid.GetNumberOfPoints(), points))
    check(grid.GetNumberOfCells() == len(cells), "cells %d, expected %d" % (grid.GetNumberOfCells(), len(cells)))
    for c in range(min(grid.GetNumberOfCells(), len(cells))):
        cell = grid.GetCell(c)
        ids = [cell.GetPointId(k) for k in range(cell.GetNumberOfPoints())]
        check(ids == cells[c], "cell %d nodes %s, expected %s" % (c, ids, cells[c]))
        check(grid.GetCellType(c) == vtk.VTK_QUAD, "cell %d type %d" % (c, grid.GetCellType(c)))
    field = grid.GetFieldData().GetArray("TIME")
    check(field is not None and abs(field.GetValue(0) - time) <= 1e-12 * max(1.0, abs(time)),
          "TIME field %s, expected %g" % (None if field is None else field.GetValue(0), time))
    data = grid.GetCellData()
    check(data.GetNumberOfArrays() == 6, "%d cell arrays, expected 6" % data.GetNumberOfArrays())
    for name, want in sorted(arrays.items()):
        array = data.GetArray(name)
        if array is None:
            failures.append("no cell array " + name)
            continue
        got = [array.GetValue(k) for k in range(array.GetNumberOfTuples())]
        check(len(got) == len(want), "%s holds %d values, expected %d" % (name, len(got), len(want)))
        for k, (g, w) in enumerate(zip(got, want)):
            check(abs(g - w) <= 1e-6 * max(abs(w), 1e-30), "%s[%d] = %r, expected %r" % (name, k, g, w))

    for f in failures:
        print("FAIL:", f)
    print("checked %s: %d records, %d arrays, %d failures" % (path, len(cells), len(arrays), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
