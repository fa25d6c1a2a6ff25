#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and those that run threads under
# ThreadSanitizer), bounded fuzz runs, the Python tests against the
# package installed into the project environment (.venv), and each benchmark
# once at a tiny size; then the Python tests again under each other CPython
# 3.10 or newer it finds (pyenv's versions, python3.N on PATH), each with a
# virtual environment of its own in build/venv-3.N. Prints one line per stage,
# and the whole output of a stage only when it fails; every stage's output
# stays in build/test-logs/.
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

# begin_stage LOG NAME: prints NAME and notes the stage's start and its log,
# build/test-logs/LOG.log.
begin_stage() {
  printf '%-40s ' "$2"
  stage_started=$SECONDS
  stage_name=$2 stage_log=$logs/$1.log
}

# stage LOG NAME COMMAND...: prints NAME, runs COMMAND with its output in
# build/test-logs/LOG.log and answers whether it succeeded. The caller ends
# the line with `done_stage` or `failed_stage`.
stage() {
  begin_stage "$1" "$2"
  shift 2
  "$@" >"$stage_log" 2>&1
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

# The math and analysis tests, whose code runs worker threads, under
# ThreadSanitizer: a race that a test's own checks cannot see fails it.
thread_sanitized_tests() {
  local build=build/tsan
  cmake -S . -B "$build" -G Ninja -DKELPA_BUILD_TESTS=ON -DKELPA_SANITIZE_THREAD=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang &&
    cmake --build "$build" -j "$jobs" --target kelpa_math_tests kelpa_analysis_tests &&
    ctest --test-dir "$build" -j "$jobs" -L '^(math|analysis)$' --output-on-failure --output-junit "$logs/tsan.xml"
}

# Ends the line of a stage that wrote the JUnit report REPORT.
tests_stage_result() {
  local succeeded=$1 report=$logs/$2.xml tests_said=""
  [ -s "$report" ] && count_tests "$report"
  if [ "$succeeded" -eq 0 ]; then done_stage "$tests_said"; else failed_stage "$tests_said"; fi
}

# python_tests PYTHON REPORT: the Python tests under PYTHON, in a temporary
# folder of their own (runs of several Pythons go side by side), with the
# JUnit report build/test-logs/REPORT.xml.
python_tests() {
  # The exports test runs this program of the plain C++ build.
  export KELPA_EXPORT_FIXTURE="$PWD/build/tests/core/tests/export_fixture"
  local tests=$PWD/tests report=$logs/$2.xml folder
  folder=$(mktemp -d) || return
  (cd "$folder" && TMPDIR=$folder "$1" -m pytest -q -p no:cacheprovider --junitxml="$report" "$tests")
}

# Prints "3.N 3.N.M EXECUTABLE" for each CPython 3.10 or newer that pyenv
# holds or that PATH has as python3.N, one per 3.N (pyenv's first), except the
# 3.N of .venv.
other_pythons() {
  local main candidate
  main=$(python -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  {
    ls "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3 2>/dev/null
    compgen -c python3. | grep -E '^python3\.[0-9]+$' | sort -u
  } | while read -r candidate; do
    "$candidate" -c 'import platform, sys
if sys.implementation.name == "cpython" and sys.version_info >= (3, 10):
    print("%d.%d" % sys.version_info[:2], platform.python_version(), sys.executable)' 2>/dev/null
  done | awk -v main="$main" '$1 != main && !seen[$1]++' | sort -V
}

# other_python_tests VERSION EXECUTABLE: the Python tests in build/venv-VERSION,
# a virtual environment of that Python with the package built into it. Runs
# in the background beside the other versions and the stages after it, so
# each build gets its share of the cores; writes "STATUS SECONDS" into
# build/test-logs/pytest-VERSION.status when done.
other_python_tests() {
  local environment=$PWD/build/venv-$1 log=$logs/pytest-$1 started=$SECONDS
  (
    export CMAKE_BUILD_PARALLEL_LEVEL=$(((jobs + others - 1) / others))
    make_environment "$2" "$environment" && install_package "$environment/bin/python" &&
      python_tests "$environment/bin/python" "pytest-$1"
  ) >"$log.log" 2>&1
  echo "$? $((SECONDS - started))" >"$log.status"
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

stage tsan "C++ math and analysis tests under TSan" thread_sanitized_tests
tests_stage_result $? tsan

# The other Pythons' tests start here, where the fuzz runs leave most cores
# idle and the exports test's program is built; their lines come at the end.
mapfile -t other_versions < <(other_pythons)
others=${#other_versions[@]}
for other in "${other_versions[@]}"; do
  read -r version _ executable <<<"$other"
  other_python_tests "$version" "$executable" &
done

if stage fuzz "fuzz targets (20 s each)" bash scripts/fuzz.sh 20; then
  done_stage "$(grep -c '^-- fuzz_' "$logs/fuzz.log") ran, none failed"
else
  failed_stage
fi

if stage package "Python package" install_package; then
  done_stage "built into .venv"
  stage pytest "Python tests ($(python -c 'import platform; print(platform.python_version())'))" \
    python_tests python pytest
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

wait
[ "$others" -gt 0 ] || printf '%-40s %s\n' "Python tests on other versions" \
  "none found (no other CPython 3.10 or newer in pyenv or as python3.N on PATH)"
for other in "${other_versions[@]}"; do
  read -r version full_version _ <<<"$other"
  begin_stage "pytest-$version" "Python tests ($full_version)"
  read -r status seconds <"$logs/pytest-$version.status"
  stage_started=$((SECONDS - seconds))
  tests_stage_result "$status" "pytest-$version"
done

if [ ${#failed_stages[@]} -eq 0 ]; then
  echo "verdict: $passed passed, $failed failed, $skipped skipped"
else
  failing=$(printf '%s; ' "${failed_stages[@]}")
  echo "verdict: FAILED (${failing%; }): $passed passed, $failed failed, $skipped skipped"
  exit 1
fi
