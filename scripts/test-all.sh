#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), the Python tests against the installed package,
# and each benchmark once at a tiny size.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh

echo "== C++ unit tests"
cmake -S . -B build/tests -G Ninja -DKELPA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests -j "$jobs" --output-on-failure

echo "== C++ unit tests under ASan and UBSan"
cmake -S . -B build/sanitize -G Ninja -DKELPA_BUILD_TESTS=ON -DKELPA_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

if [ -d core/fuzz ]; then
  echo "== Fuzz targets (bounded runs over the seed corpus)"
  bash scripts/fuzz.sh 20
fi

echo "== Python package"
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .

echo "== Python tests"
# The exports test runs this program of the plain C++ build.
export KELPA_EXPORT_FIXTURE="$root/build/tests/core/tests/export_fixture"
cd /tmp
python3 -m pytest -q -p no:cacheprovider "$root/tests"

echo "== Benchmarks (tiny sizes)"
cd "$root"
bash bench/run --tiny
