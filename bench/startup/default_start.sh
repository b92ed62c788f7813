#!/usr/bin/env bash
# The program's own choice of renderer against -fsr, as a player starts it
# under Xvfb on a machine without a GPU (where the own choice must be the
# software renderer, reached without loading OpenGL): a minimal game (a
# 1280x720 PNG and a line of text) that ends after its first frame, the whole
# process from exec (/usr/bin/time: seconds, peak resident KiB), median of
# RUNS (default 21), and the ratio of the own choice to -fsr.
#
# Another build of the program (an older one, say) can run in the same call,
# its runs taking turns with these, so that both see the same machine:
#
#   bench/startup/default_start.sh [BUILD_DIR] [OTHER_PROGRAM]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
other=${2:+$(readlink -f "$2")}
runs=${RUNS:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy HOME="$work/home"
unset QUENLOW_FORCE_GL
mkdir -p "$HOME"
if ls /dev/dri/renderD* /dev/nvidia* /dev/dxg >/dev/null 2>&1; then
  echo "note: this machine shows a GPU device; the own choice is OpenGL's path here" >&2
fi

convert -size 1280x720 gradient:'#203050-#c0a060' "$work/bg.png"
programs=("this:$build/quenlow")
[ -z "$other" ] || programs+=("other:$other")
for entry in "${programs[@]}"; do
  name=${entry%%:*}
  mkdir -p "$work/$name"
  cp "$work/bg.png" "$work/$name/"
  printf '[WINDOWS]\nCHARSET=UTF-8\nWIDTH=1280\nHEIGHT=720\n' > "$work/$name/system.ini"
  printf '[lyc id=bg file=bg.png]\nこんにちは、世界。\n' > "$work/$name/main.iet"
  ln -s "${entry#*:}" "$work/$name/game"
done

cat > "$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1 runs=$2
shift 2
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
for name in "$@"; do
  (cd "$work/$name" && ./game -fsr >/dev/null 2>&1 && ./game >/dev/null 2>&1) || true  # warm the caches
  : > "$work/$name.own"; : > "$work/$name.fsr"
done
for _ in $(seq "$runs"); do
  for name in "$@"; do
    cd "$work/$name"
    /usr/bin/time -o "$work/t" -f "%e %M" ./game >/dev/null 2>&1 && tail -n 1 "$work/t" >> "$work/$name.own"
    /usr/bin/time -o "$work/t" -f "%e %M" ./game -fsr >/dev/null 2>&1 && tail -n 1 "$work/t" >> "$work/$name.fsr"
  done
done
figure() { cut -d' ' -f"$2" "$1" | median; }  # FILE COLUMN (1 seconds, 2 peak KiB)
ratio() { awk -v a="$(figure "$work/$1.own" "$2")" -v b="$(figure "$work/$1.fsr" "$2")" 'BEGIN {printf "%.2f", a / b}'; }
printf '%-6s %-11s %5s %8s %9s\n' build start runs seconds "peak KiB"
for name in "$@"; do
  for mode in own fsr; do
    label=-fsr
    [ "$mode" = fsr ] || label=own-choice
    file="$work/$name.$mode"
    printf '%-6s %-11s %5s %8s %9s\n' "$name" "$label" "$(wc -l < "$file")" "$(figure "$file" 1)" "$(figure "$file" 2)"
  done
  printf '%-6s own choice / -fsr: seconds %s, peak %s\n' "$name" "$(ratio "$name" 1)" "$(ratio "$name" 2)"
done
INSIDE
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
names=(this)
[ -z "$other" ] || names+=(other)
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/inside.sh" "$work" "$runs" "${names[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
