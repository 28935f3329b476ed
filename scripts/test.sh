#!/usr/bin/env bash
# Everything CI checks, in stages; the first stage that fails fails the script:
#   set-up (with the developer tools), the Release build (build/, or
#   $BUILD_DIR), its tests, the Debian package and its checks, the
#   sanitizer build and its tests (build-asan/), a short run of every fuzz
#   target ($FUZZ_SECONDS each, default 5; build-fuzz/), clang-tidy and
#   cppcheck over the code of the Release and fuzz builds, and valgrind
#   memcheck over both programs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
export BUILD_DIR="$build"

# stage NAME COMMAND...: runs COMMAND and reports how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== test: $name"
  "$@"
  echo "== test: $name passed in $((SECONDS - start)) s"
}

stage "set-up with the developer tools" bash "$root/scripts/setup.sh" --dev
stage "Release build" bash "$root/scripts/build.sh"
stage "Release tests" ctest --test-dir "$build" --no-tests=error --output-on-failure -j"$(nproc)"
stage "Debian package" bash "$root/packaging/check.sh" "$build"
stage "sanitizer build and tests" bash "$root/scripts/sanitize.sh"
stage "fuzzing" bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-5}"
stage "static checks" bash "$root/scripts/static-checks.sh"
stage "valgrind" bash "$root/scripts/valgrind.sh"
echo "== test: every stage passed in $SECONDS s"
