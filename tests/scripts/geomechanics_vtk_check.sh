#!/usr/bin/env bash
# Writes a geomechanics VTK file with a test program and reads it with the
# VTK library (Debian python3-vtk9, the system python).
#   geomechanics_vtk_check.sh <test program> <work folder> <checker.py> [<test> <subfolder>]
# The test (by default the writer's mixed-element file) leaves
# vtk_output/disp.000000003.vtk and expected.txt in <work folder>/<subfolder>.
# Exit 77 (skipped) when the system python has no VTK module.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import vtk" >/dev/null 2>&1 || { echo "python3-vtk9 is not installed: skipped"; exit 77; }
test="${4:-GeomechanicsVtkWriter.MixedMeshFileHoldsEveryElementKind}"
work="$2/${5:-geomechanics_vtk_check}"
rm -rf "$work"
mkdir -p "$work"
KOVA_VTK_CHECK_DIR="$work" "$1" --gtest_filter="$test" >"$work/run.log" 2>&1 ||
  { cat "$work/run.log"; exit 1; }
grep -q "\[  PASSED  \] 1 test" "$work/run.log" || { cat "$work/run.log"; echo "the test did not run"; exit 1; }
exec "$PY" "$3" "$work/vtk_output/disp.000000003.vtk" "$work/expected.txt"
