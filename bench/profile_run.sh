#!/usr/bin/env bash
# Times and profiles whole runs of the synthetic waterflood decks on one thread.
#
#   bench/profile_run.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR is a Release build configured with
#   -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer"
# so that perf can walk the stacks; for a plain Release build set
# PROFILE_CALLGRAPH=dwarf (stacks unwound from copies of the stack, at a lower
# sampling rate to keep perf.data small). PROFILE_DECKS chooses the decks
# among wf9k (three-phase, 9,000 cells), wf18k (three-phase, 18,000 cells)
# and wf18k2p (the two-phase 18,000-cell waterflood); the default is
# "wf9k wf18k". For each deck the script writes the deck
# under OUT_DIR (default /tmp/kova_profile), runs it under /usr/bin/time -v and
# perf record, and leaves beside it: run.out (log with the timer table and the
# Totals line), time.txt, perf.data, self.txt (top functions by self time),
# children.txt (top inclusive functions) and areas.txt (samples grouped by
# area of the run, and the run's parts, see bench/profile_areas.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=${2:-/tmp/kova_profile}
kova=$build/app/kova
export KOVA_THREADS=1 OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
mkdir -p "$out"
decks=${PROFILE_DECKS:-wf9k wf18k}
case ${PROFILE_CALLGRAPH:-fp} in
  fp) callgraph=(--call-graph fp -F 999) ;;
  dwarf) callgraph=(--call-graph dwarf,16384 -F 99) ;;
  *) echo "profile_run: PROFILE_CALLGRAPH must be fp or dwarf" >&2; exit 1 ;;
esac
for deck in $decks; do
  case $deck in
    wf9k) python3 "$here/decks/make_waterflood_deck.py" "$out/wf9k" >/dev/null ;;
    wf18k) python3 "$here/decks/make_waterflood_deck.py" "$out/wf18k" --nx 30 --ny 40 --nz 15 --producers 11 \
             --days 3650 >/dev/null ;;
    wf18k2p) python3 "$here/decks/make_waterflood_deck.py" "$out/wf18k2p" --two-phase >/dev/null ;;
    *) echo "profile_run: unknown deck $deck (wf9k, wf18k, wf18k2p)" >&2; exit 1 ;;
  esac
done
for deck in $decks; do
  cd "$out/$deck"
  /usr/bin/time -v "$kova" OPT.txt >run.out 2>time.txt
  perf record -q "${callgraph[@]}" -o perf.data "$kova" OPT.txt >/dev/null 2>&1
  perf report -i perf.data --no-children --stdio --sort symbol -g none >self_full.txt 2>/dev/null
  grep -v -e '^#' -e '^$' self_full.txt | head -25 >self.txt || true
  perf report -i perf.data --children --stdio --sort symbol -g none >children_full.txt 2>/dev/null
  grep -v -e '^#' -e '^$' children_full.txt | head -60 >children.txt || true
  perf script -i perf.data -F period,ip,sym 2>/dev/null >samples.txt
  python3 "$here/profile_areas.py" samples.txt >areas.txt
  rm -f ./*.vars.h5  # the result file of a consistency-check run reaches a gigabyte
  echo "== $deck"
  grep -E 'Elapsed|User time' time.txt
  grep '^Totals:' run.out
  sed -n '/Total simulation time/,/BILU prec. solve/p' run.out
done
