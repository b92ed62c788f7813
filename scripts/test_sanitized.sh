#!/usr/bin/env bash
# Builds the test programs with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (the build that also holds the
# fuzz targets), runs them, then each fuzz target for a short regression run
# on its corpus.
#
#   scripts/test_sanitized.sh [--readers]
#
# --readers builds and runs only the test programs of the readers of outside
# input (packs, serializer, scripts, saves, images, fonts, sounds, movies,
# Lua persistence, HTTP, tollwick) and the engine; without it every test
# program runs. Each program runs once with all its tests in one process (a
# process per test, as ctest makes them, costs about three times as much under
# the sanitizers); the ctest names still work for one suite:
# ctest --test-dir build-fuzz -R SUITE.
# FUZZ_SECONDS (default 20; 0 skips the fuzz runs) is each target's time;
# targets and programs run as many at once as there are cores.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=build-fuzz
if [ ! -f $build/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLOW_FUZZ=ON >/dev/null
fi
jobs=$(nproc)

readers="foundation script graphics text media stage engine lua net tools"
if [ "${1:-}" = "--readers" ]; then
  programs=$readers
else
  programs=$(sed -n 's/^foreach(mod \(.*\))$/\1/p' tests/CMakeLists.txt)
fi
targets=""
for p in $programs; do targets+="test_$p "; done
cmake --build $build -j "$jobs" --target $targets quenlow_fuzz

# Any report ends the test program; leaks are not looked for in the tests
# (libraries keep caches for the life of the process).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LC_ALL=C.UTF-8 LP_NUM_THREADS=0
logs=$top/$build/sanitized
rm -rf "$logs"
mkdir -p "$logs"
run_program() {
  local p=$1
  if (cd "$top/$build" && "./tests/test_$p" >"$logs/test_$p.log" 2>&1); then
    echo "test_$p: passed ($(grep -E '^\[  PASSED  \]' "$logs/test_$p.log" | head -1 | sed 's/.*PASSED  \] //'))"
  else
    echo "test_$p: FAILED"
    tail -n 60 "$logs/test_$p.log"
    return 1
  fi
}
export -f run_program
export top build logs
status=0
printf '%s\n' $programs | xargs -P "$jobs" -I{} bash -c 'run_program {}' || status=1
# The demo game runs headless to its end (the run harness is built with the
# shell's tests).
case " $programs " in
  *" shell "*) ctest --test-dir $build --output-on-failure -R '^demo\.headless$' || status=1 ;;
esac

seconds=${FUZZ_SECONDS:-20}
if [ "$seconds" != 0 ]; then
  ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz\.cpp$||' |
    FUZZ_NO_BUILD=1 xargs -P "$jobs" -I{} bash scripts/fuzz.sh {} "$seconds" || status=1
fi
exit $status
