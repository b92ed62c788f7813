#!/usr/bin/env bash
# Runs the fuzz targets of fuzz/ (built with clang in build-fuzz/).
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# Each target starts from its seeds (fuzz/corpus/TARGET) and a corpus of its
# own in build-fuzz/fuzz/work/TARGET, for SECONDS (default 60). A crash, a
# sanitizer report, an input that takes over 10 s or an allocation over
# 2 GiB stops the target; the input is kept in build-fuzz/fuzz/artifacts/
# TARGET/. One line per target gives executions, executions per second and
# coverage; the status is 1 when any target failed.
#
# FUZZ_JOBS=N runs N processes per target (libFuzzer's -jobs and -workers);
# FUZZ_NO_BUILD=1 skips building (for several runs of this script at once).
# scripts/fuzz.sh --seeds remakes fuzz/corpus (needs the outside tools of
# the tests); scripts/fuzz.sh --seeds TARGET remakes only the seeds of TARGET
# that the engine's own writers make (serializer, pack, tollwick, font_cache,
# lua_persist, save).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=build-fuzz

configure() {
  if [ ! -f $build/CMakeCache.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLOW_FUZZ=ON >/dev/null
  fi
}

if [ "${1:-}" = "--seeds" ]; then
  configure
  cmake --build $build --target fuzz_make_seeds >/dev/null
  if [ -n "${2:-}" ]; then
    # Only the seeds of one target that the engine's writers make.
    case $2 in
      serializer|pack|tollwick|font_cache|lua_persist|save) ;;
      *) echo "the seeds of $2 are not made by fuzz_make_seeds" >&2; exit 2 ;;
    esac
    rm -rf "fuzz/corpus/$2"
    $build/fuzz/fuzz_make_seeds fuzz/corpus "$2"
    exit 0
  fi
  rm -rf fuzz/corpus
  /usr/bin/python3 fuzz/make_corpus.py fuzz/corpus
  $build/fuzz/fuzz_make_seeds fuzz/corpus
  exit 0
fi

which=${1:-all}
seconds=${2:-60}
jobs=${FUZZ_JOBS:-1}

# Keywords for the formats that have them.
dict_of() {
  case $1 in
    script) echo script ;;
    http_client|http_server|debug_server) echo http ;;
    png|font_cache|rendered_font) echo png ;;
    jpeg|mja) echo jpeg ;;
    psd) echo psd ;;
    wave) echo wave ;;
    vorbis|theora) echo ogg ;;
    expression) echo expression ;;
    pack|tollwick) echo pack ;;
    *) echo "" ;;
  esac
}

configure
if [ "$which" = all ]; then
  targets=$(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz\.cpp$||')
else
  [ -f "fuzz/${which}_fuzz.cpp" ] || { echo "no fuzz target $which" >&2; exit 2; }
  targets=$which
fi
# FUZZ_NO_BUILD=1 runs what is built (several runs of this script at once).
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  cmake --build $build --target $(for t in $targets; do echo -n "fuzz_$t "; done) >/dev/null
fi

status=0
for t in $targets; do
  work=$top/$build/fuzz/work/$t
  artifacts=$top/$build/fuzz/artifacts/$t
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts" fuzz/corpus/$t
  log=$artifacts/fuzz.log
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048 -max_len=65536
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/")
  dict=$(dict_of "$t")
  [ -n "$dict" ] && args+=(-dict="$top/fuzz/dict/$dict.dict")
  [ "$jobs" -gt 1 ] && args+=(-jobs="$jobs" -workers="$jobs")
  # With several jobs each writes fuzz-N.log in the current folder.
  # Inputs that once failed (fuzz/regressions/TARGET) run again with the seeds.
  dirs=("$work" "$top/fuzz/corpus/$t")
  [ -d "$top/fuzz/regressions/$t" ] && dirs+=("$top/fuzz/regressions/$t")
  (cd "$artifacts" && "$top/$build/fuzz/fuzz_$t" "${args[@]}" "${dirs[@]}") >"$log" 2>&1 || status=1
  cat "$artifacts"/fuzz-*.log >>"$log" 2>/dev/null || true
  execs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  rate=$(grep -h 'stat::average_exec_per_sec' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -hoE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  found=$(ls "$artifacts" | grep -E '^(crash|leak|timeout|oom)-' | head -3 | tr '\n' ' ' || true)
  if [ -n "$found" ]; then
    status=1
    printf '%-14s FAILED: %s\n' "$t" "$found"
  else
    printf '%-14s %10s runs %8s/s  %s\n' "$t" "$execs" "$rate" "$cov"
  fi
done
exit $status
