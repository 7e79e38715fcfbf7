#!/bin/sh
# ./build.sh        installs what is missing, builds, formats examples/sample.xml
# ./build.sh test   installs what is missing, builds, runs the whole test suite
set -eu
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
case "${1:-}" in
  "") build/pelmot examples/sample.xml ;;
  test) ctest --test-dir build --output-on-failure -j "$(nproc)" ;;
  *) echo "usage: ./build.sh [test]" >&2; exit 2 ;;
esac
