#!/usr/bin/env bash
# What a big scenario costs at boot, measured on the whole program from exec:
# the headless runner (software renderer, virtual clock) boots a game whose
# main.iet is a generated scenario of SIZE bytes (default 5 MB, in the style
# of bench/scenario_text.cpp) and a game of one line, both up to their first
# frame. Reported: the median CPU seconds (user + system) and the median peak
# resident kilobytes of each, and the difference (big minus one line).
#
# Several build folders may be given: their runs alternate, so that a shared
# machine's load falls on each alike (before and after figures of one run).
#
#   bench/startup/big_scenario.sh [BUILD_DIR...]
#   RUNS=N (default 9), SIZE=BYTES (default 5000000), CPU=N (taskset -c N)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${RUNS:-9}
size=${SIZE:-5000000}
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$top/build")
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# --- the games ---
for game in one big; do
  mkdir -p "$work/$game"
  printf '[WINDOWS]\nCHARSET=UTF-8\nWIDTH=640\nHEIGHT=480\n' > "$work/$game/system.ini"
  printf '[bg]\n0=file\n1=time\n' > "$work/$game/tag.ini"
done
printf 'こんにちは、世界。\n' > "$work/one/main.iet"
/usr/bin/python3 - "$size" "$work/big/main.iet" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
parts = ["こんにちは、世界。\n"]
total, i = 0, 0
while total < size:
    n = str(i)
    s = ("*label" + n + "\n"
         "[if estimate=\"$f.flag == 1\"]\n"
         "「これはテスト" + n + "の文章です。」@\n"
         "[elseif estimate=$f.count]\n"
         "bg image" + n + ".png, 500\n"
         "[else]\n"
         "[lyc id=chara file=\"chara" + n + ".png\" left=100 top=200 alpha=255]\n"
         "[/if]\n"
         "; a comment line\n"
         "地の文が続きます。ソ表ー" + n + "[r]\n"
         "次の行です。/* 注釈 */そして終わり。@\n"
         "[loop estimate=\"$t.i < 3\"]\n[wait time=100]\n[/loop]\n\n")
    parts.append(s)
    total += len(s.encode())
    i += 1
open(path, "w", encoding="utf-8").write("".join(parts))
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One run: "CPU-seconds peak-KiB".
run() {  # build game
  /usr/bin/time -o "$work/t" -f "%U %S %M" "${pin[@]}" "$1/quenlow_headless" --software --max-frames 1 \
    --out "$work/out" "$work/$2" >/dev/null 2>&1 || true
  tail -n 1 "$work/t" | awk '{printf "%.3f %d\n", $1 + $2, $3}'
}

for b in "${!builds[@]}"; do : > "$work/r$b.one"; : > "$work/r$b.big"; done
for _ in $(seq "$runs"); do
  for b in "${!builds[@]}"; do
    for game in one big; do run "${builds[$b]}" "$game" >> "$work/r$b.$game"; done
  done
done

printf 'scenario: %d bytes; %d runs each; load %s\n' "$(stat -c %s "$work/big/main.iet")" "$runs" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %8s %8s %10s %10s %8s %8s\n' build "cpu one" "cpu big" "KiB one" "KiB big" "+cpu s" "+MB"
for b in "${!builds[@]}"; do
  c1=$(cut -d' ' -f1 "$work/r$b.one" | median); c2=$(cut -d' ' -f1 "$work/r$b.big" | median)
  m1=$(cut -d' ' -f2 "$work/r$b.one" | median); m2=$(cut -d' ' -f2 "$work/r$b.big" | median)
  printf '%-40s %8.3f %8.3f %10d %10d %8.3f %8.1f\n' "${builds[$b]}" "$c1" "$c2" "$m1" "$m2" \
    "$(echo "$c2 - $c1" | bc -l)" "$(echo "($m2 - $m1) / 1024" | bc -l)"
done
