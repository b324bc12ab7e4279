#!/usr/bin/env bash
# Runs examples/gas_injection_compositional (MODEL NATURAL) once and
# examples/gas_injection_gamma (MODEL GAMMA) once per CSAT record given, and
# prints per gamma run: time steps, cut steps, Newton iterations, gamma-space
# vertices, wall time, and the largest relative difference from the natural
# run of the injector's bottom-hole pressure and the producer's gas and oil
# rates over the report times both runs share, and the root mean square of
# the relative differences. The rates files hold six significant digits, so
# differences below about 5e-6 are not resolved (NATURAL's own nonlinear
# tolerance moves its rates by about 1e-8).
#
#   bench/gamma_vs_natural.sh [--kova PATH] [--out DIR] [--inject "y1 .. y6"]
#                             ["CSAT record" ...]
#
# A CSAT record is the deck's line without its closing slash, for example
# "25 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.05" (pressure nodes, p and
# T ranges, tolerances, SHIFT_P, NREFINE, NSAMPLES, OCTREE_PRECISION); the
# example's own record runs when none is given. --inject replaces the
# injection gas composition of both decks (C1 C3 C6 C10 C15 C20). kova runs
# on one thread; decks and logs stay under OUT (default /tmp/kova_gamma_cmp).
# The refinement series compared so far: 13 nodes at precision 0.1 (the
# example), 25 at 0.05 and 49 at 0.025, 0.0125, 0.00625, 0.003125 (1,500
# vertices), 0.0015625 and 0.00078125 (5,000 vertices; finer precisions are
# refused: "Precision for Octree is too high"), and 97 or 193 nodes at the
# finer ones, e.g.
#   bench/gamma_vs_natural.sh "13 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.1" \
#     "25 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.05" \
#     "49 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.025"
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
kova=""
out=/tmp/kova_gamma_cmp
inject=""
records=()
while (($#)); do
  case "$1" in
    --kova) kova="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --inject) inject="$2"; shift 2 ;;
    *) records+=("$1"); shift ;;
  esac
done
if [[ -z "$kova" ]]; then
  for b in build/release build/rel; do
    [[ -x "$root/$b/app/kova" ]] && kova="$root/$b/app/kova" && break
  done
fi
[[ -x "$kova" ]] || { echo "no kova binary (use --kova PATH)" >&2; exit 1; }
kova="$(realpath "$kova")"
examples="$root/examples"
default="13 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.1"
((${#records[@]})) || records=("$default")

# run NAME EXAMPLE CSAT: copies the example to OUT/NAME, edits it, runs it.
run() {
  local dir="$out/$1" start end
  rm -rf "$dir" && mkdir -p "$dir" && cp "$examples/$2"/* "$dir/"
  python3 - "$dir/GAS_INJECTION.txt" "$default" "$3" "$inject" <<'PY'
import sys
path, default, record, inject = sys.argv[1:]
text = open(path).read()
if record:
    assert default + " /" in text, "the example's CSAT record changed"
    text = text.replace(default + " /", record + " /")
if inject:
    text = text.replace("INJ 0.77 0.20 0.03 0 0 0 /", "INJ " + inject + " /")
open(path, "w").write(text)
PY
  start=$(date +%s.%N)
  (cd "$dir" && OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$kova" OPT.txt > run.log 2>&1) || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc > "$dir/wall.txt"
}

# summary NAME: steps(cut), Newton iterations, vertices, wall seconds.
summary() {
  local dir="$out/$1" totals
  totals=$(grep '^Totals' "$dir/run.log" | tail -1 | sed 's/Totals: //')
  local log
  log=$(ls "$dir"/*.sim.log)
  printf 'steps %s  Newton %s  cut %s  vertices %s  wall %.1f s' \
    "$(echo "$totals" | cut -d, -f2 | tr -d ' ')" "$(echo "$totals" | cut -d, -f3 | tr -d ' ')" \
    "$(grep -c 'Not converged' "$log" || true)" \
    "$( (grep -m1 'Number of POINTS' "$dir/run.log" || echo '= -') | sed 's/.*= //')" "$(cat "$dir/wall.txt")"
}

compare() {
  python3 - "$out/natural" "$out/$1" <<'PY'
import glob, sys
def load(d):
    path = glob.glob(d + "/*rates.txt")[0]
    with open(path) as f:
        head = f.readline().split()
        rows = {}
        for line in f:
            v = line.split()
            if len(v) == len(head):
                rows[round(float(v[1]), 4)] = dict(zip(head, map(float, v)))
    return rows
a, b = load(sys.argv[1]), load(sys.argv[2])
days = sorted(set(a) & set(b))
parts, spread = [], []
for col in ("INJ:BHP", "PROD:GPR", "PROD:OPR"):
    rel = [(b[d][col] - a[d][col]) / max(abs(a[d][col]), 1e-30) for d in days]
    worst, at = max((abs(r), d) for r, d in zip(rel, days))
    parts.append(f"{col} {100 * worst:.3f} % (day {at:g})")
    spread.append(f"{col} {(sum(r * r for r in rel) / len(rel)) ** 0.5:.1e}")
print(f"  {len(days)} shared times; largest difference: " + ", ".join(parts))
print("  root mean square of the relative differences: " + ", ".join(spread))
PY
}

mkdir -p "$out"
run natural gas_injection_compositional ""
echo "NATURAL: $(summary natural)"
i=0
for r in "${records[@]}"; do
  i=$((i + 1))
  run "gamma$i" gas_injection_gamma "$r"
  echo "GAMMA [$r]: $(summary "gamma$i")"
  compare "gamma$i"
done
