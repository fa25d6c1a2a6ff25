#!/usr/bin/env bash
# Builds the libFuzzer targets in core/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time over its seed
# corpus in core/fuzz/corpus/<target>. New inputs go to build/fuzz/corpus-work/,
# beside the build, so the source tree stays as it was.
#   scripts/fuzz.sh [SECONDS]   (default 60 per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake -S . -B build/fuzz -G Ninja -DKELPA_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build build/fuzz >/dev/null

for source in core/fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  seeds=core/fuzz/corpus/${name#fuzz_}
  work=build/fuzz/corpus-work/$name
  mkdir -p "$work"
  echo "-- $name (${seconds}s)"
  "build/fuzz/core/fuzz/$name" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 12
done
