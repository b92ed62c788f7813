#!/usr/bin/env bash
# Sets up, builds and runs the bundled demo game.
#
#   scripts/demo.sh [GAME_ARGUMENTS...]   in a window (on a display)
#   scripts/demo.sh --headless            without a display: the run harness
#                                         plays tests/demo/demo.input and
#                                         compares its captures
#
# Without a display (no DISPLAY and no WAYLAND_DISPLAY) the headless run is
# chosen by itself.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
cmake --build build -j "$(nproc)" --target quenlow quenlow_headless

headless=0
if [ "${1:-}" = "--headless" ]; then
  headless=1
  shift
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
fi

if [ "$headless" = 1 ]; then
  out="$top/build/demo-run"
  # The run's last line says where its captures are.
  echo "No display: running the demo headless."
  # Started as a program of its own (not exec'd), so that the time it
  # reports for its first frame counts from its own start.
  # Its debug server searches from a free port of its own: a demo open on
  # the desktop does not change the run.
  port=$(/usr/bin/python3 scripts/free_port.py)
  status=0
  build/quenlow_headless --software --var "demo.port=$port" \
    --input tests/demo/demo.input --expect tests/demo/expected --out "$out" \
    games/demo -- "$@" || status=$?
  exit "$status"
fi

# A game runs from its own folder: the program is linked there (git ignores
# the link) and started through the link.
ln -sfn ../../build/quenlow games/demo/quenlow
exec games/demo/quenlow "$@"
