#!/usr/bin/env bash
# Sets up, builds and runs the bundled demo game.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
cmake --build build -j "$(nproc)"
if [ -x build/quenlow ]; then
  exec build/quenlow "$@"
fi
# The bundled demo game lives in games/demo; the engine program that runs it
# is not part of the build yet.
echo "The engine program (quenlow) is not there yet; the demo in games/demo cannot run."
