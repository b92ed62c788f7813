#!/usr/bin/env bash
# Installs every Debian package the project needs (only those missing) and
# configures the build in ./build. Quiet when everything is already there.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

# npm.txt lists npm packages, handled below.
wanted=$(ls scripts/packages/*.txt | grep -v '/npm\.txt$' | xargs cat | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js runs outside references in tests; a machine without it gets Debian's.
if ! command -v npm >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# Packages from the npm registry used only as outside references in tests.
if [ -f scripts/packages/npm.txt ] && command -v npm >/dev/null 2>&1; then
  need=0
  for p in $(sed 's/#.*//' scripts/packages/npm.txt); do
    [ -d "tests/node_modules/${p%@*}" ] || need=1
  done
  if [ $need -eq 1 ]; then
    (cd tests && npm install --silent --no-audit --no-fund --no-save $(sed 's/#.*//' ../scripts/packages/npm.txt) >/dev/null)
  fi
fi

build_type=${QUENLOW_BUILD_TYPE:-Release}
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
