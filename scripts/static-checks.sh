#!/usr/bin/env bash
# clang-tidy (the checks chosen in .clang-tidy) and cppcheck over our C++
# files, as compiled in a build's compile_commands.json; fails on any finding.
#   - every file of the Release build in build/ (or $BUILD_DIR): the programs,
#     their libraries, the clients, tools, demo, tests and benchmarks;
#   - the fuzz targets of build-fuzz/ (made by scripts/fuzz.sh), when present.
# The builds need only be configured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
fuzz_build="$root/build-fuzz"
cd "$root"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "static-checks: $build/compile_commands.json is missing; configure the build first" >&2
  exit 1
fi

status=0

# tidy BUILD REGEX: clang-tidy over the files of BUILD's database matching
# REGEX. run-clang-tidy keeps each file's findings together; its command
# lines, colours and the counts of suppressed library findings are left out.
tidy() {
  local log="$1/clang-tidy.log"
  run-clang-tidy -quiet -j 2 -p "$1" "$2" >"$log" 2>&1 || status=1
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? generated\.$)' || true
}

# cppcheck_database BUILD GLOB: cppcheck over the files of BUILD's database
# matching GLOB.
cppcheck_database() {
  mkdir -p "$1/cppcheck"
  cppcheck --project="$1/compile_commands.json" --file-filter="$2" --std=c++20 \
    --library=googletest --enable=warning,performance,portability --inline-suppr \
    --error-exitcode=1 --cppcheck-build-dir="$1/cppcheck" -j 2 --quiet \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' || status=1
}

echo "static-checks: clang-tidy $(clang-tidy --version | sed -n 's/.*version \([0-9.]*\).*/\1/p')"
tidy "$build" '\.cc$'
if [ -f "$fuzz_build/compile_commands.json" ]; then tidy "$fuzz_build" '/fuzz/.*\.cc$'; fi

echo "static-checks: cppcheck $(cppcheck --version | cut -d' ' -f2)"
cppcheck_database "$build" '*.cc'
if [ -f "$fuzz_build/compile_commands.json" ]; then cppcheck_database "$fuzz_build" "$root/fuzz/*.cc"; fi

if ((status)); then
  echo "static-checks: findings above" >&2
else
  echo "static-checks: clean"
fi
exit "$status"
