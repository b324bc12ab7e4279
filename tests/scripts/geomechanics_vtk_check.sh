#!/usr/bin/env bash
# Writes geomechanics VTK files with a test program and reads them with the
# VTK library (Debian python3-vtk9, the system python).
#   geomechanics_vtk_check.sh <test program> <work folder> <checker.py> [<test> <subfolder>]
# The test (by default the writer's mixed-element file and its fracture file)
# leaves vtk_output/disp.000000003.vtk and expected.txt in <work folder>/<subfolder>;
# by default the fracture file and fracture_expected.txt are checked as well.
# Exit 77 (skipped) when the system python has no VTK module.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import vtk" >/dev/null 2>&1 || { echo "python3-vtk9 is not installed: skipped"; exit 77; }
default_tests="GeomechanicsVtkWriter.MixedMeshFileHoldsEveryElementKind:GeomechanicsVtkWriter.FractureFileHoldsOneCellPerRecordAndSixArrays"
test="${4:-$default_tests}"
work="$2/${5:-geomechanics_vtk_check}"
rm -rf "$work"
mkdir -p "$work"
KOVA_VTK_CHECK_DIR="$work" "$1" --gtest_filter="$test" >"$work/run.log" 2>&1 ||
  { cat "$work/run.log"; exit 1; }
expected=1
[ -z "${4:-}" ] && expected=2
grep -q "\[  PASSED  \] $expected test" "$work/run.log" || { cat "$work/run.log"; echo "the tests did not run"; exit 1; }
"$PY" "$3" "$work/vtk_output/disp.000000003.vtk" "$work/expected.txt"
[ -n "${4:-}" ] && exit 0
exec "$PY" "$(dirname "$3")/check_fracture_vtk.py" "$work/fracture_vtk_output/FracStatus.000000005.vtk" \
  "$work/fracture_expected.txt"
