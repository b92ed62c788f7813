#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ (the build that also holds the fuzz targets), runs every test
# there, then each fuzz target for a short regression run on its corpus
# (FUZZ_SECONDS, default 20; 0 skips them).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=build-fuzz
if [ ! -f $build/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLOW_FUZZ=ON >/dev/null
fi
jobs=$(nproc)
cmake --build $build -j "$jobs"
cmake --build $build -j "$jobs" --target quenlow_fuzz
# Any report ends the test program; leaks are not looked for in the tests
# (libraries keep caches for the life of the process).
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir $build --output-on-failure -j "$jobs" "$@"
seconds=${FUZZ_SECONDS:-20}
if [ "$seconds" != 0 ]; then
  bash scripts/fuzz.sh all "$seconds"
fi
