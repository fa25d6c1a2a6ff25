#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), bounded fuzz runs, the Python tests against the
# package installed into the project environment (.venv), and each benchmark
# once at a tiny size. Prints one line per stage, and the whole output of a
# stage only when it fails; every stage's output stays in build/test-logs/.
# Ends with one verdict line counting the tests passed, failed and skipped, and
# exits non-zero when anything failed. CMAKE_BUILD_PARALLEL_LEVEL=N caps the
# parallel build and test jobs (default: every core).
set -uo pipefail
cd "$(dirname "$0")/.."
logs=$PWD/build/test-logs
rm -rf "$logs" && mkdir -p "$logs" || exit 1
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Every temporary folder of this run lives in one place that goes at the end.
TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/raruded-tests.XXXXXX") || exit 1
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

passed=0 failed=0 skipped=0
failed_stages=()

# stage LOG NAME COMMAND...: prints NAME, runs COMMAND with its output in
# build/test-logs/LOG.log and answers whether it succeeded. The caller ends
# the line with `done_stage` or `failed_stage`.
stage() {
  local log=$logs/$1.log name=$2
  shift 2
  printf '%-40s ' "$name"
  stage_started=$SECONDS
  stage_name=$name stage_log=$log
  "$@" >"$log" 2>&1
}

done_stage() {
  echo "$1 ($((SECONDS - stage_started)) s)"
}

failed_stage() {
  echo "FAILED${1:+, $1} ($((SECONDS - stage_started)) s); its output, also in ${stage_log#"$PWD"/}:"
  sed 's/^/    /' "$stage_log"
  failed_stages+=("$stage_name")
}

# Adds the counts of a JUnit report (ctest and pytest both write one) to the
# totals and puts them in words into the caller's tests_said ("419 passed,
# 1 skipped").
count_tests() {
  local counts stage_passed stage_failed stage_skipped
  counts=$(python - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ElementTree

report = ElementTree.parse(sys.argv[1]).getroot()
suites = [report] if report.tag == "testsuite" else report.findall("testsuite")
count = lambda key: sum(int(suite.get(key, 0)) for suite in suites)
not_run = count("skipped") + count("disabled")
failed = count("failures") + count("errors")
print(count("tests") - failed - not_run, failed, not_run)
EOF
  ) || return 1
  read -r stage_passed stage_failed stage_skipped <<<"$counts"
  passed=$((passed + stage_passed)) failed=$((failed + stage_failed)) skipped=$((skipped + stage_skipped))
  tests_said="$stage_passed passed"
  [ "$stage_failed" -eq 0 ] || tests_said+=", $stage_failed failed"
  [ "$stage_skipped" -eq 0 ] || tests_said+=", $stage_skipped skipped"
}

# cpp_tests BUILD_FOLDER CMAKE_OPTIONS...: builds the C++ tests there and runs them.
cpp_tests() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja -DKELPA_BUILD_TESTS=ON "$@" &&
    cmake --build "$build" -j "$jobs" &&
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --output-junit "$logs/$(basename "$build").xml"
}

# Ends the line of a stage that wrote the JUnit report REPORT.
tests_stage_result() {
  local succeeded=$1 report=$logs/$2.xml tests_said=""
  [ -s "$report" ] && count_tests "$report"
  if [ "$succeeded" -eq 0 ]; then done_stage "$tests_said"; else failed_stage "$tests_said"; fi
}

python_tests() {
  # The exports test runs this program of the plain C++ build.
  export KELPA_EXPORT_FIXTURE="$PWD/build/tests/core/tests/export_fixture"
  local tests=$PWD/tests
  (cd "$TMPDIR" && python -m pytest -q -p no:cacheprovider --junitxml="$logs/pytest.xml" "$tests")
}

if stage setup "project environment (.venv)" source scripts/project-env.sh --tests; then
  done_stage "ready"
else
  failed_stage
  echo "verdict: FAILED (project environment): nothing could run"
  exit 1
fi

# AddressSanitizer's leak check also in the fuzz runs.
export ASAN_OPTIONS=detect_leaks=1

stage tests "C++ unit tests" cpp_tests build/tests -DCMAKE_BUILD_TYPE=RelWithDebInfo
tests_stage_result $? tests

stage sanitize "C++ unit tests under ASan and UBSan" cpp_tests build/sanitize -DKELPA_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
tests_stage_result $? sanitize

if stage fuzz "fuzz targets (20 s each)" bash scripts/fuzz.sh 20; then
  done_stage "$(grep -c '^-- fuzz_' "$logs/fuzz.log") ran, none failed"
else
  failed_stage
fi

if stage package "Python package" install_package; then
  done_stage "built into .venv"
  stage pytest "Python tests" python_tests
  tests_stage_result $? pytest
else
  failed_stage
  printf '%-40s %s\n' "Python tests" "not run: the package did not build"
fi

# The figures mean nothing at this size; bench/run gives them.
if stage bench "benchmarks at a tiny size" bash bench/run --tiny; then
  done_stage "$(grep -c '^-- ' "$logs/bench.log") ran"
else
  failed_stage
fi

if [ ${#failed_stages[@]} -eq 0 ]; then
  echo "verdict: $passed passed, $failed failed, $skipped skipped"
else
  failing=$(printf '%s; ' "${failed_stages[@]}")
  echo "verdict: FAILED (${failing%; }): $passed passed, $failed failed, $skipped skipped"
  exit 1
fi
