#!/usr/bin/env bash
# Runs the two-phase synthetic waterflood at several sizes for the same short
# horizon and prints per size the cells, time steps, Newton iterations, CPU,
# CPU per Newton iteration per active cell and peak memory per active cell.
#
#   bench/scale_runs.sh [--kova PATH] [--sizes "10k 100k 1M"] [--months N]
#                       [--days-1m DAYS] [--out DIR]
#
# Every deck is written by bench/decks/make_waterflood_deck.py --two-phase
# --scale SIZE (15 layers, a 4:3 area of 91.44 m columns, the wells at the
# same places relative to the area) with N monthly report steps (3), so all
# sizes run the same report steps from the same 0.1-day first step. Sizes of
# a million cells or more run only --days-1m days (default 30.4375, one
# report step) to keep the whole script within minutes. kova runs on one
# thread in its consistency-check mode (the way the bench decks run, with
# the result file written at every time step) under /usr/bin/time -v; CPU is
# user + system seconds of the whole process (reading, set-up and output
# included) and peak memory its maximum resident set size. The decks, logs
# and a table (scale.txt) stay under OUT (default /tmp/kova_scale).
# kova is the Release binary of build/release or build/rel unless --kova
# names one, so the script can be re-run on a later build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
kova=""
sizes="10k 100k 1M"
months=3
days_big=30.4375
out=/tmp/kova_scale
while (($#)); do
  case "$1" in
    --kova) kova="$2"; shift ;;
    --sizes) sizes="$2"; shift ;;
    --months) months="$2"; shift ;;
    --days-1m) days_big="$2"; shift ;;
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "scale_runs: unknown argument $1" >&2; exit 1 ;;
  esac
  shift
done
if [ -z "$kova" ]; then
  for candidate in "$root/build/release/app/kova" "$root/build/rel/app/kova"; do
    if [ -x "$candidate" ]; then kova="$candidate"; break; fi
  done
fi
if [ -z "$kova" ] || [ ! -x "$kova" ]; then
  echo "scale_runs: no kova Release binary (build it, or give --kova PATH)" >&2
  exit 1
fi
kova="$(cd "$(dirname "$kova")" && pwd)/$(basename "$kova")"
export KOVA_THREADS=1 OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
mkdir -p "$out"
folders=()
for size in $sizes; do
  days=$(python3 - "$size" "$months" "$days_big" <<'EOF'
import sys
size, months, big = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
factor = {"k": 1e3, "m": 1e6}.get(size[-1:].lower(), 1.0)
cells = float(size[:-1] if factor != 1.0 else size) * factor
print(big if cells >= 1e6 else months * 30.4375)
EOF
)
  folder="$out/wf$size"
  rm -rf "$folder"
  python3 "$here/decks/make_waterflood_deck.py" "$folder" --two-phase --scale "$size" --days "$days" >/dev/null
  (cd "$folder" && /usr/bin/time -v "$kova" OPT.txt >run.out 2>time.txt) || {
    echo "scale_runs: kova failed on $folder (see run.out and time.txt there)" >&2
    exit 1
  }
  rm -f "$folder"/*.vars.h5
  folders+=("$folder")
  echo "scale_runs: $size done" >&2
done
python3 "$here/scale_table.py" "${folders[@]}" | tee "$out/scale.txt"
