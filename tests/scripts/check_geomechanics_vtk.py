"""Reads a geomechanics displacement file with the VTK library's legacy reader
and checks it against the values the writer was given.

usage: check_geomechanics_vtk.py <file.vtk> <expected.txt>
expected.txt: "time t", "types k...", "volume V", then per node "disp x y z".
Exit 0 when every check holds, 1 otherwise (each failure printed)."""
import sys

import vtk

failures = []


def values_of(array):
    return [array.GetValue(k) for k in range(array.GetNumberOfTuples())]


def check(ok, what):
    if not ok:
        failures.append(what)


def main(path, expected_path):
    time = None
    types = []
    volume = None
    disp = []
    with open(expected_path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "time":
                time = float(words[1])
            elif words[0] == "types":
                types = [int(w) for w in words[1:]]
            elif words[0] == "volume":
                volume = float(words[1])
            elif words[0] == "disp":
                disp.append([float(w) for w in words[1:4]])

    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(path)
    reader.ReadAllScalarsOn()
    reader.Update()
    grid = reader.GetOutput()
    check(grid.GetNumberOfPoints() == len(disp), "points %d, expected %d" % (grid.GetNumberOfPoints(), len(disp)))
    check(grid.GetNumberOfCells() == len(types), "cells %d, expected %d" % (grid.GetNumberOfCells(), len(types)))
    got_types = [grid.GetCellType(c) for c in range(grid.GetNumberOfCells())]
    check(got_types == types, "cell types %s, expected %s" % (got_types, types))

    field = grid.GetFieldData().GetArray("TIME")
    check(field is not None and abs(field.GetValue(0) - time) <= 1e-12 * max(1.0, abs(time)),
          "TIME field %s, expected %g" % (None if field is None else field.GetValue(0), time))

    data = grid.GetPointData()
    for c in range(3):
        array = data.GetArray("val%d" % c)
        if array is None:
            failures.append("no point array val%d" % c)
            continue
        values = values_of(array)
        check(len(values) == len(disp), "val%d holds %d values" % (c, len(values)))
        for n, v in enumerate(values[: len(disp)]):
            want = disp[n][c]
            check(abs(v - want) <= 1e-6 * max(abs(want), 1e-30) + 1e-300,
                  "val%d[%d] = %r, expected %r" % (c, n, v, want))

    # det J > 0 at every cell centre, from the cell's own shape derivatives.
    for c in range(grid.GetNumberOfCells()):
        cell = grid.GetCell(c)
        n = cell.GetNumberOfPoints()
        centre = [0.0, 0.0, 0.0]
        cell.GetParametricCenter(centre)
        derivs = [0.0] * (3 * n)
        cell.InterpolateDerivs(centre, derivs)
        points = cell.GetPoints()
        j = [[0.0] * 3 for _ in range(3)]
        for a in range(n):
            x = points.GetPoint(a)
            for r in range(3):
                for s in range(3):
                    j[r][s] += derivs[r * n + a] * x[s]
        det = (j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1])
               - j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0])
               + j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]))
        check(det > 0.0, "cell %d (type %d): det J = %g at its centre" % (c, grid.GetCellType(c), det))

    # Summed |volume| (VTK 9.1 gives a well-formed wedge a negative volume).
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(grid)
    sizes.ComputeVolumeOn()
    sizes.Update()
    cell_volumes = values_of(sizes.GetOutput().GetCellData().GetArray("Volume"))
    total = float(sum(abs(v) for v in cell_volumes))
    check(abs(total - volume) <= 1e-9 * volume, "summed |volume| %r, expected %r" % (total, volume))

    for f in failures:
        print("FAIL:", f)
    print("checked %s: %d points, %d cells, %d failures" % (path, len(disp), len(types), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
