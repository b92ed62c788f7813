#!/usr/bin/env bash
# Start-up figures of the engine program against two other visual-novel
# engines from Debian (renpy, onscripter; skipped when not installed), each on
# one minimal game (a 1280x720 PNG and a line of text) under Xvfb:
#   - seconds and peak kilobytes of a run that ends after its first frame
#     (/usr/bin/time -f "%e %M", median of RUNS, default 11);
#   - VmRSS in kilobytes 3 s after the start of a run that waits for input.
# quenlow runs with the software renderer (-fsr).
#
#   bench/startup/run.sh [BUILD_DIR]
set -euo pipefail
export PATH="$PATH:/usr/games"
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${RUNS:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- the games ---
convert -size 1280x720 gradient:'#203050-#c0a060' "$work/bg.png"
mk() { mkdir -p "$work/$1"; cp "$work/bg.png" "$work/$1/bg.png"; }
for mode in end wait; do
  mk "quenlow-$mode"
  printf '[WINDOWS]\nCHARSET=UTF-8\nWIDTH=1280\nHEIGHT=720\n' > "$work/quenlow-$mode/system.ini"
  printf '[lyc id=bg file=bg.png]\nこんにちは、世界。\n' > "$work/quenlow-$mode/main.iet"
  ln -s "$build/quenlow" "$work/quenlow-$mode/game"
  mk "ons-$mode"
  mk "renpy-$mode/game"
done
# The waiting forms: a click wait (quenlow's script loops until its click
# tags are there).
printf '[lyc id=bg file=bg.png]\nこんにちは、世界。\n*again\n[jump label=again]\n' > "$work/quenlow-wait/main.iet"
ons=';$V2000G200S1280,720L10000\n*define\ngame\n*start\n!s0\nbg "bg.png",1\n`Hello, world.'
printf "$ons\\nend\\n" > "$work/ons-end/0.txt"
printf "$ons\\\\\\nend\\n" > "$work/ons-wait/0.txt"
cat > "$work/renpy-end/game/script.rpy" <<'RPY'
label start:
    scene expression "bg.png"
    show text "Hello, world."
    pause 0.01
    $ renpy.quit()
RPY
cat > "$work/renpy-wait/game/script.rpy" <<'RPY'
label start:
    scene expression "bg.png"
    "Hello, world."
    return
RPY

command_for() {  # engine mode
  case $1 in
    quenlow) echo "$work/quenlow-$2/game -fsr" ;;
    onscripter) echo "onscripter -r $work/ons-$2" ;;
    renpy) echo "renpy $work/renpy-$2" ;;
  esac
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

engines=(quenlow)
command -v onscripter >/dev/null && engines+=(onscripter)
command -v renpy >/dev/null && engines+=(renpy)

printf '%-11s %10s %12s %12s\n' engine "seconds" "peak KiB" "VmRSS 3s KiB"
for engine in "${engines[@]}"; do
  cmd=$(command_for "$engine" end)
  # One warm-up run (Ren'Py compiles its scripts).
  xvfb-run -a -s "-screen 0 1920x1080x24" timeout 60 $cmd >/dev/null 2>&1 || true
  : > "$work/times"
  failed=0
  for _ in $(seq "$runs"); do
    # Runs that fail (the engine, or Xvfb under load) are counted, not timed.
    if xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/time -o "$work/t" -f "%e %M" timeout 60 $cmd \
      >/dev/null 2>&1; then
      tail -n 1 "$work/t" >> "$work/times"
    else
      failed=$((failed + 1))
    fi
  done
  if [ ! -s "$work/times" ]; then
    printf '%-11s %s\n' "$engine" "fails to run (exit status not 0)"
    continue
  fi
  [ "$failed" = 0 ] || echo "$engine: $failed of $runs runs failed" >&2
  seconds=$(cut -d' ' -f1 "$work/times" | median)
  peak=$(cut -d' ' -f2 "$work/times" | median)
  cmd=$(command_for "$engine" wait)
  rss=$(xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$cmd >/dev/null 2>&1 & pid=\$!; sleep 3;
        for p in \$pid \$(pgrep -P \$pid); do grep VmRSS /proc/\$p/status 2>/dev/null; done | awk '{print \$2}' | sort -n | tail -1;
        kids=\$(pgrep -P \$pid); kill \$pid \$kids 2>/dev/null; wait" 2>/dev/null || true)
  printf '%-11s %10s %12s %12s\n' "$engine" "$seconds" "$peak" "${rss:-?}"
done
