#!/usr/bin/env bash
# Set-up, then a Release build of everything, tests included, into build/ (or
# $BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DORVANE_MODEL_DIR="$("$root/scripts/model-dir.sh")" >/dev/null
cmake --build "$build"
