#!/bin/sh
# ./build.sh        installs what is missing, builds the command alone, formats
#                   examples/sample.xml
# ./build.sh test   installs what is missing, builds, runs the test suite in
#                   stages: every test in a Release build; the unit and command
#                   tests under AddressSanitizer and UndefinedBehaviorSanitizer,
#                   with bytes told apart by plain loops instead of SSE2;
#                   a short fuzzing run (PELMOT_FUZZ_SECONDS per target, default
#                   30). A compiler warning is an error in each of these
#                   builds. Each stage runs whether or not one before it
#                   failed; the command fails when any did, and its closing
#                   lines name the tests that failed in each stage.
# ./build.sh soak   formats every XML-like file under /usr/share with the
#                   sanitizer build and reports what it finds; fails only when a
#                   run crashes, exits non-zero or prints anything
# ./build.sh bench  runs the benchmarks (bench/run) and rewrites docs/PERFORMANCE.md
set -eu
cd "$(dirname "$0")"
jobs=$(nproc)
release="-DCMAKE_BUILD_TYPE=Release"
# Unoptimized, the sanitizer build compiles in a third of the time, and its
# tests take about as long as optimized. It tells bytes apart with plain loops,
# so that the fallback for machines without vector instructions is tested.
sanitize="-DCMAKE_BUILD_TYPE=Debug -DPELMOT_SANITIZE=ON -DPELMOT_SCALAR_BLOCKS=ON"
# In the test stages a compiler warning fails the build.
werror="-DPELMOT_WERROR=ON"
# A test still running after this many seconds has hung: it fails.
timeout=600

configure() {  # configure DIR "CMAKE OPTIONS"
  # shellcheck disable=SC2086 # $2 is a list of cmake options
  cmake -S . -B "$1" $2 >/dev/null
}

build() {  # build DIR "CMAKE OPTIONS" [TARGET...]: every target when none is named
  dir=$1
  configure "$dir" "$2" || return
  shift 2
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "$@"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

# Configuring leaves the tests out, with a warning, when GoogleTest or Python
# is missing; a test stage fails then.
test_build() {  # test_build DIR "CMAKE OPTIONS" [TARGET...]
  configure "$1" "$2" || return
  if ! grep -qx 'PELMOT_TESTS_ON:INTERNAL=ON' "$1/CMakeCache.txt"; then
    echo "The tests are off in $1 (configuring said why); ./build.sh test needs them." >&2
    return 1
  fi
  build "$@"
}

release_stage() {
  test_build build "$release $werror" &&
    ctest --test-dir build --output-on-failure --timeout "$timeout" -j "$jobs"
}

# The corpus and install tests ran in the Release stage; the fuzz targets'
# corpora run under the sanitizers in the fuzzing stage.
sanitizer_stage() {
  test_build build-sanitize "$sanitize $werror" pelmot_exe pelmot_tests &&
    ctest --test-dir build-sanitize -L 'unit|command' --output-on-failure \
      --timeout "$timeout" -j "$jobs"
}

fuzz_stage() {
  PELMOT_WERROR=ON fuzz/run "${PELMOT_FUZZ_SECONDS:-30}"
}

# Where each stage lists the tests that failed in its last run, one a line:
# ctest writes "NUMBER:NAME", fuzz/run the names of the targets.
failure_list() {  # failure_list STAGE
  case $1 in
    release) echo build/Testing/Temporary/LastTestsFailed.log ;;
    sanitizer) echo build-sanitize/Testing/Temporary/LastTestsFailed.log ;;
    fuzz) echo build-fuzz/failed-targets ;;
  esac
}

words() { echo $#; }

passed=""
failed=""
failed_tests=""  # a line for each failed stage: its name and its failed tests
stage() {  # stage NAME: runs NAME_stage and records its verdict
  echo "=== $1"
  start=$(date +%s)
  list=$(failure_list "$1")
  rm -f "$list"
  if "$1_stage"; then
    verdict=passed
    passed="$passed $1"
  else
    verdict=FAILED
    failed="$failed $1"
    if [ -s "$list" ]; then
      names=$(sed 's/^[0-9]*://' "$list" | paste -sd ' ' -)
    else
      names="no test listed: the build or the run itself failed (see above)"
    fi
    failed_tests="$failed_tests
=== $1 failed: $names"
  fi
  echo "=== $1: $verdict ($(($(date +%s) - start)) s)"
}

case "${1:-}" in
  "")
    # Only the command; the build log goes to a file.
    scripts/install-deps
    mkdir -p build
    echo "Building build/pelmot (log: build/build.log) ..."
    if ! build build "$release" pelmot_exe >build/build.log 2>&1; then
      tail -n 40 build/build.log
      echo "The build failed; the whole log is in build/build.log." >&2
      exit 1
    fi
    build/pelmot examples/sample.xml
    ;;
  test)
    # The corpus test's documents come from the first three packages; the
    # others are the programs the tests and the fuzzing run use (patch applies
    # what --diff prints; vim runs the README's recipe).
    scripts/install-deps shared-mime-info iso-codes adwaita-icon-theme \
      git file pkgconf groff-base dpkg-dev zsh clang libclang-rt-14-dev clang-format-14 \
      strace patch vim
    stage release
    stage sanitizer
    stage fuzz
    [ -z "$failed_tests" ] || echo "$failed_tests" | sed 1d
    echo "=== passed:${passed:- none}; failed:${failed:- none}"
    # shellcheck disable=SC2086 # each is a list of stage names
    echo "stages: $(words $passed) passed, $(words $failed) failed"
    [ -z "$failed" ]
    ;;
  soak)
    scripts/install-deps
    build build-sanitize "$sanitize" pelmot_exe
    python3 tests/corpus_test.py --soak build-sanitize/pelmot
    ;;
  bench)
    bench/run
    ;;
  *) echo "usage: ./build.sh [test|soak|bench]" >&2; exit 2 ;;
esac
