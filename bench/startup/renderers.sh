#!/usr/bin/env bash
# The two renderers side by side in one run, as a player starts the engine
# program under Xvfb (no GPU here: OpenGL is Mesa's llvmpipe, forced with
# QUENLOW_FORCE_GL=1; the software renderer with -fsr):
#   - seconds to the first frame: a minimal game (a 1280x720 PNG and a line of
#     text) that ends after its first frame, median of RUNS (default 11), and
#     the GL/software ratio;
#   - processor use at a click wait: the demo game at its first click wait,
#     percent of one core over 10 s (all threads), after 4 s of start-up.
#
#   bench/startup/renderers.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${RUNS:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy HOME="$work/home"
mkdir -p "$HOME"

convert -size 1280x720 gradient:'#203050-#c0a060' "$work/bg.png"
mkdir -p "$work/end"
cp "$work/bg.png" "$work/end/"
printf '[WINDOWS]\nCHARSET=UTF-8\nWIDTH=1280\nHEIGHT=720\n' > "$work/end/system.ini"
printf '[lyc id=bg file=bg.png]\nこんにちは、世界。\n' > "$work/end/main.iet"
ln -s "$build/quenlow" "$work/end/game"
cp -r "$top/games/demo" "$work/demo"
ln -s "$build/quenlow" "$work/demo/game"

cat > "$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1 runs=$2
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
: > "$work/sw" ; : > "$work/gl"
cd "$work/end"
./game -fsr >/dev/null 2>&1 || true  # warm the caches
for _ in $(seq "$runs"); do
  /usr/bin/time -o "$work/t" -f "%e" ./game -fsr >/dev/null 2>&1 && tail -n 1 "$work/t" >> "$work/sw"
  QUENLOW_FORCE_GL=1 /usr/bin/time -o "$work/t" -f "%e" ./game >/dev/null 2>&1 && tail -n 1 "$work/t" >> "$work/gl"
done
sw=$(median < "$work/sw"); gl=$(median < "$work/gl")
printf 'first frame, s:   software %s   OpenGL forced %s   ratio %s\n' "$sw" "$gl" \
  "$(awk -v a="$gl" -v b="$sw" 'BEGIN {printf "%.2f", a / b}')"
idle() {  # percent of one core over 10 s at the demo's first click wait
  cd "$work/demo"
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 4
  local t0 t1
  t0=$(awk '{print $14 + $15}' /proc/$pid/stat)
  sleep 10
  t1=$(awk '{print $14 + $15}' /proc/$pid/stat)
  kill $pid; wait $pid 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", (b - a) * 100 / hz / 10}'
}
printf 'click wait, %% of a core:   software %s   OpenGL forced %s\n' "$(idle ./game -fsr)" \
  "$(QUENLOW_FORCE_GL=1 idle ./game)"
INSIDE
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/inside.sh" "$work" "$runs"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
