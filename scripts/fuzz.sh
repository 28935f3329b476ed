#!/usr/bin/env bash
# Builds every libFuzzer target with clang into build-fuzz, then runs each for
# SECONDS over its corpus:  scripts/fuzz.sh SECONDS
#
# A fuzz target NAME is the file fuzz/NAME.cmake, which builds the executable
# NAME_fuzzer and links it with -fsanitize=fuzzer,address,undefined; its seed
# corpus is committed in fuzz/NAME/corpus. Inputs that the fuzzer finds go to
# build-fuzz/corpus/NAME, never into the committed seeds.
set -euo pipefail
seconds="${1:?usage: scripts/fuzz.sh SECONDS}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

bash "$root/scripts/setup.sh" --dev >/dev/null
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$sanitize -fsanitize=fuzzer-no-link -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF \
  -DORVANE_MODEL_DIR="$("$root/scripts/model-dir.sh")" >/dev/null

names=()
for recipe in "$root"/fuzz/*.cmake; do
  names+=("$(basename "$recipe" .cmake)")
done
cmake --build "$build" --parallel 2 --target "${names[@]/%/_fuzzer}"

for name in "${names[@]}"; do
  echo "fuzz: $name for ${seconds}s"
  mkdir -p "$build/corpus/$name"
  seeds=()
  [ -d "$root/fuzz/$name/corpus" ] && seeds=("$root/fuzz/$name/corpus")
  "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$build/corpus/$name" "${seeds[@]}"
done
