#!/usr/bin/env bash
# Builds everything but the benchmarks with AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer into build-asan (or
# $ASAN_BUILD_DIR), at -O1 with line tables only (quicker to build; reports
# keep their files and lines), then runs the test suite there but the tests
# labelled "quality" (mask measurements over many pictures) and "end-to-end"
# (whole programs driven from Python, mostly ffmpeg's time), whose paths the
# other tests take; the Release stage runs them. Tests that start orvane or
# quorral start this build's sanitized programs. A finding ends the process
# that made it with a report, and so fails its test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$root/build-asan}"

bash "$root/scripts/setup.sh" --dev >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DBUILD_BENCHMARKS=OFF -DORVANE_MODEL_DIR="$("$root/scripts/model-dir.sh")" >/dev/null
cmake --build "$build" --parallel 2

# Beyond the defaults: use of stack memory after its function returned, and
# globals read before their initialisation.
export ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
ctest --test-dir "$build" --no-tests=error --output-on-failure -j2 --label-exclude "quality|end-to-end"
