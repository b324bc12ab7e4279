#!/usr/bin/env bash
# The layer check on small source trees: a clean three-layer tree passes; a
# planted back-edge, an undeclared include, a declared but unused dependency,
# a cycle (also through a library without sources yet) and a process-wide fetch below the assembly layer each fail with a
# line naming the place.
set -uo pipefail
CHECK="$1"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# A tree: low <- mid <- top, and wells (a library that must not fetch instances).
make_tree() {
  rm -rf "$WORK/tree"
  mkdir -p "$WORK/tree/src"/{low,mid,top,wells}
  echo 'kova_add_library(low)' >"$WORK/tree/src/low/CMakeLists.txt"
  echo 'kova_add_library(mid DEPS low)' >"$WORK/tree/src/mid/CMakeLists.txt"
  printf 'kova_add_library(top\n  DEPS mid low EXTERNAL m)\n' >"$WORK/tree/src/top/CMakeLists.txt"
  echo 'kova_add_library(wells DEPS low)' >"$WORK/tree/src/wells/CMakeLists.txt"
  echo 'int low();' >"$WORK/tree/src/low/Low.hpp"
  printf '#include "low/Low.hpp"\n#include <vector>\n' >"$WORK/tree/src/mid/Mid.hpp"
  printf '#include "mid/Mid.hpp"\n#include "low/Low.hpp"\n#include "top/Top.hpp"\n' >"$WORK/tree/src/top/Top.cpp"
  printf '#include "low/Low.hpp"\nint w(Data& d) { return d.n; }\n' >"$WORK/tree/src/wells/Well.cpp"
}

expect() {  # expect <status> <pattern> <case name>
  local out status
  out=$("$CHECK" "$WORK/tree" 2>&1)
  status=$?
  if [ "$status" -ne "$1" ] || ! grep -qE -- "$2" <<<"$out"; then
    echo "FAIL $3: status $status, output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $3"
  fi
}

make_tree
expect 0 "4 libraries, graph acyclic" "clean tree passes"

make_tree
echo '#include "top/Top.hpp"' >>"$WORK/tree/src/low/Low.hpp"
expect 1 "src/low/Low.hpp:2: includes a header of 'top', but 'low' may depend only on" "planted back-edge"

make_tree
echo '#include "mid/Mid.hpp"' >>"$WORK/tree/src/wells/Well.cpp"
expect 1 "src/wells/Well.cpp:3: includes a header of 'mid'" "undeclared include"

make_tree
echo 'kova_add_library(wells DEPS low mid)' >"$WORK/tree/src/wells/CMakeLists.txt"
expect 1 "declares 'mid', but no file of 'wells' includes a header of it" "declared but unused"

# A library without sources yet declares where its code will sit: its edges
# are not "unused", but they still join the cycle check.
make_tree
mkdir -p "$WORK/tree/src/upper"
echo 'kova_add_library(upper DEPS mid)' >"$WORK/tree/src/upper/CMakeLists.txt"
expect 0 "5 libraries, graph acyclic" "empty library declares its place"
echo 'kova_add_library(low DEPS upper)' >"$WORK/tree/src/low/CMakeLists.txt"
expect 1 "graph has a cycle through" "empty library closing a cycle"

make_tree
echo 'kova_add_library(low DEPS top)' >"$WORK/tree/src/low/CMakeLists.txt"
echo '#include "top/Top.hpp"' >>"$WORK/tree/src/low/Low.hpp"
expect 1 "graph has a cycle through: .*(low|mid|top)" "cycle"

make_tree
echo 'int f() { return SimulationData::instance().n; }' >>"$WORK/tree/src/wells/Well.cpp"
expect 1 "src/wells/Well.cpp:3: fetches a process-wide object" "instance fetched below the assembly layer"

make_tree
echo 'void g() { Logger::instance().channel(1) << "x"; }' >>"$WORK/tree/src/wells/Well.cpp"
expect 0 "" "the logger may be fetched anywhere"

make_tree
echo 'double t() { return simulationClock().time; }' >>"$WORK/tree/src/wells/Well.cpp"
expect 1 "src/wells/Well.cpp:3: fetches a process-wide object" "the clock fetched through its free wrapper"

# The HDF5 file cache: fetched only in output/Hdf5Dataset.cpp and
# output/Hdf5FileCache.cpp; a library's own instance() may be defined.
make_tree
mkdir -p "$WORK/tree/src/output"
echo 'kova_add_library(output DEPS low)' >"$WORK/tree/src/output/CMakeLists.txt"
printf '#include "low/Low.hpp"\nbool c() { return Hdf5FileCache::instance().closeAll(); }\n' >"$WORK/tree/src/output/Hdf5Dataset.cpp"
printf 'Files& Files::instance() {\n  static Files f;\n  return f;\n}\n' >"$WORK/tree/src/output/Files.cpp"
expect 0 "5 libraries, graph acyclic" "the HDF5 file cache fetched where files are opened"
printf 'bool d() { return Hdf5FileCache::instance().closeAll(); }\n' >"$WORK/tree/src/output/Writer.cpp"
expect 1 "src/output/Writer.cpp:1: fetches a process-wide object" "the HDF5 file cache fetched elsewhere"
rm "$WORK/tree/src/output/Writer.cpp"
echo 'int n() { return Hdf5FileCache::instance().n + Files::instance().n; }' >>"$WORK/tree/src/output/Hdf5Dataset.cpp"
expect 1 "src/output/Hdf5Dataset.cpp:3: fetches a process-wide object" "another fetch beside the file cache"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
