#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), bounded fuzz runs, the Python tests against the
# package installed into the project environment (.venv), and each benchmark
# once at a tiny size. Ends with one verdict line.
set -euo pipefail
source "$(dirname "$0")/project-env.sh" --tests
cd "$root"
jobs=$(nproc)

# Every temporary folder of this run lives in one place that goes at the end.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/raruded-tests.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
log=$TMPDIR/run.log

echo "== C++ unit tests"
cmake -S . -B build/tests -G Ninja -DKELPA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests -j "$jobs" --output-on-failure | tee "$log.ctest"

echo "== C++ unit tests under ASan and UBSan"
cmake -S . -B build/sanitize -G Ninja -DKELPA_BUILD_TESTS=ON -DKELPA_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize -j "$jobs" --output-on-failure | tee "$log.sanitize"

echo "== Fuzz targets (bounded runs over the seed corpus)"
bash scripts/fuzz.sh 20 | tee "$log.fuzz"

echo "== Python package"
install_package

echo "== Python tests"
# The exports test runs this program of the plain C++ build.
export KELPA_EXPORT_FIXTURE="$root/build/tests/core/tests/export_fixture"
(cd "$TMPDIR" && python -m pytest -q -p no:cacheprovider "$root/tests") | tee "$log.pytest"

echo "== Benchmarks at a tiny size (this only checks that each still runs; bench/run gives the figures)"
bash bench/run --tiny | tee "$log.bench"

cpp=$(grep -oP '100% tests passed.* out of \K[0-9]+' "$log.ctest")
sanitized=$(grep -oP '100% tests passed.* out of \K[0-9]+' "$log.sanitize")
fuzzed=$(grep -c '^-- fuzz_' "$log.fuzz")
python_passed=$(tail -n 1 "$log.pytest" | grep -oP '[0-9]+(?= passed)')
benchmarks=$(grep -c '^-- ' "$log.bench")
echo "ran: $cpp C++ tests plain and $sanitized under sanitizers, $fuzzed fuzz targets, $python_passed Python tests, $benchmarks benchmarks at a tiny size"
echo "verdict: $((cpp + sanitized + python_passed)) passed, 0 failed"
