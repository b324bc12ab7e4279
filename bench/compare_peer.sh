#!/usr/bin/env bash
# Side-by-side runs of kova and the yardstick simulator OPM Flow (`flow`, the
# Debian package libopm-simulators-bin) on bench decks written with
#   bench/decks/make_waterflood_deck.py FOLDER --peer
# Prints per deck the CPU medians, the kova/peer CPU ratio, both iteration
# counts and the field oil and water production totals of both.
#
#   bench/compare_peer.sh [--install] [--kova PATH] [--runs N] [--warmup N] [--peer-cnv EPS] DECKFOLDER...
#
# The peer is a development yardstick only: nothing builds or tests against
# it. It is installed (apt-get) only when --install is given; without it a
# missing `flow` ends the script with status 1. kova is the Release binary of
# build/release or build/rel unless --kova names one.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
install=0
kova=""
pass=()
while (($#)); do
  case "$1" in
    --install) install=1 ;;
    --kova) kova="$2"; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) pass+=("$1") ;;
  esac
  shift
done

if ! command -v flow >/dev/null 2>&1; then
  if ((install)); then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends libopm-simulators-bin
  fi
  if ! command -v flow >/dev/null 2>&1; then
    echo "compare_peer: the peer simulator 'flow' is not installed; run with --install" \
         "(apt-get install libopm-simulators-bin)" >&2
    exit 1
  fi
fi

if [ -z "$kova" ]; then
  for candidate in "$root/build/release/app/kova" "$root/build/rel/app/kova"; do
    if [ -x "$candidate" ]; then kova="$candidate"; break; fi
  done
fi
if [ -z "$kova" ] || [ ! -x "$kova" ]; then
  echo "compare_peer: no kova Release binary (build it, e.g. scripts/run, or give --kova PATH)" >&2
  exit 1
fi
if [ ${#pass[@]} -eq 0 ]; then
  echo "usage: bench/compare_peer.sh [--install] [--kova PATH] [--runs N] [--warmup N] [--peer-cnv EPS] DECKFOLDER..." >&2
  exit 1
fi
exec python3 "$here/compare_peer.py" --kova "$kova" "${pass[@]}"
