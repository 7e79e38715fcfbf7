#!/bin/sh
# ./build.sh        installs what is missing, builds, formats examples/sample.xml
# ./build.sh test   installs what is missing, builds, runs the whole test suite:
#                   the tests in a Release build and under AddressSanitizer and
#                   UndefinedBehaviorSanitizer, then a short fuzzing run
# ./build.sh bench  runs the benchmarks (bench/run) and rewrites docs/PERFORMANCE.md
set -eu
cd "$(dirname "$0")"
jobs=$(nproc)
build() {  # build DIR [cmake options...]
  dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
case "${1:-}" in
  "")
    scripts/install-deps
    build build -DCMAKE_BUILD_TYPE=Release
    build/pelmot examples/sample.xml
    ;;
  test)
    # Test inputs: real documents from these packages, and the fuzzing toolchain.
    scripts/install-deps shared-mime-info iso-codes adwaita-icon-theme clang libclang-rt-14-dev \
      dpkg-dev pkgconf groff-base
    build build -DCMAKE_BUILD_TYPE=Release
    ctest --test-dir build --output-on-failure -j "$jobs"
    build build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMOT_SANITIZE=ON
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
    if [ -x fuzz/run ]; then fuzz/run "${PELMOT_FUZZ_SECONDS:-60}"; fi
    ;;
  bench)
    bench/run
    ;;
  *) echo "usage: ./build.sh [test|bench]" >&2; exit 2 ;;
esac
