#!/usr/bin/env bash
# Builds everything but the benchmarks with AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer into build-asan (or
# $ASAN_BUILD_DIR), at -O1 (quicker to build, and the usual level for
# sanitized code), then runs the test suite there but the tests labelled
# "quality" (mask measurements over many pictures, along paths the other
# tests take). Tests that start orvane or quorral start this build's
# sanitized programs. A finding ends the process that made it with a
# report, and so fails its test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$root/build-asan}"

bash "$root/scripts/setup.sh" --dev >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DBUILD_BENCHMARKS=OFF -DORVANE_MODEL_DIR="$("$root/scripts/model-dir.sh")" >/dev/null
cmake --build "$build" --parallel 2

# Beyond the defaults: use of stack memory after its function returned, and
# globals read before their initialisation.
export ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --test-dir "$build" --no-tests=error --output-on-failure -j2 --label-exclude quality
