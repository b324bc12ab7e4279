#!/usr/bin/env bash
# Writes the mixed-element geomechanics VTK file and a fracture file with the
# test program and reads them with the VTK library (Debian python3-vtk9, the
# system python).
#   geomechanics_vtk_check.sh <test_geomechanics> <work folder> <checker.py>
# Exit 77 (skipped) when the system python has no VTK module.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import vtk" >/dev/null 2>&1 || { echo "python3-vtk9 is not installed: skipped"; exit 77; }
work="$2/geomechanics_vtk_check"
rm -rf "$work"
mkdir -p "$work"
KOVA_VTK_CHECK_DIR="$work" "$1" \
  --gtest_filter='GeomechanicsVtkWriter.MixedMeshFileHoldsEveryElementKind:GeomechanicsVtkWriter.FractureFile*' \
  >"$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
"$PY" "$3" "$work/vtk_output/disp.000000003.vtk" "$work/expected.txt"
exec "$PY" "$(dirname "$3")/check_fracture_vtk.py" "$work/fracture_vtk_output/FracStatus.000000005.vtk" "$work/fracture_expected.txt"
