#!/usr/bin/env bash
# The demo game played headless to its end (a fresh copy of it, software
# renderer, the input of tests/demo/demo.input): wall seconds against CPU
# seconds (user + system) of each run, and their ratio. Everything the demo waits for follows the run's
# virtual clock, so on a quiet machine the wall time is hardly more than the
# CPU time; the figure is the median of RUNS runs (default 5).
# Each run's debug server searches from a free port of its own, so a demo
# open on the desktop or another program on its default port changes nothing.
#
#   bench/demo/run.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq "$runs"); do
  port=$(/usr/bin/python3 "$top/scripts/free_port.py")
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$build/quenlow_headless" --software --copy-game --max-seconds 0 \
      --max-frames 20000 --var "demo.port=$port" --input "$top/tests/demo/demo.input" --out "$work/out$i" "$top/games/demo" > "$work/log" 2>&1
  read -r wall user sys < "$work/time"
  awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f %.2f %.3f\n", w, u + s, w / (u + s) }'
  rm -rf "$work/out$i"
done > "$work/runs"
sort -n -k3 "$work/runs" | awk '{a[NR]=$0} END {split(a[(NR+1)/2], m, " "); printf "demo headless: wall %s s, cpu %s s, wall/cpu %s (median of %d; load %s)\n", m[1], m[2], m[3], NR, "'"$(cut -d' ' -f1 /proc/loadavg)"'"}'
