#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# VELVANE_SANITIZE_PASS=1 (as CI sets it) runs every test a second time in an ASan/UBSan build;
# VELVANE_DROP_PLAIN_BUILD=1 (CI too) removes the plain build tree once its tests have passed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh

run_tests() { # build folder, extra configure options...
  local build="$1"; shift
  # Tests are always on here, whatever an earlier configure of the same folder cached.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVANE_BUILD_TESTS=ON "$@"
  cmake --build "$build" -j"$(nproc)"
  # A build that registers no test is a failure, not a pass.
  (cd "$build" && ctest --output-on-failure --no-tests=error -j"$(nproc)" ${CTEST_ARGS:-})
}

run_tests "${VELVANE_BUILD_DIR:-build}"
if [ "${VELVANE_SANITIZE_PASS:-0}" = 1 ]; then
  # CI's disk holds one build tree comfortably, not always two: it drops the plain one first.
  if [ "${VELVANE_DROP_PLAIN_BUILD:-0}" = 1 ]; then rm -rf "${VELVANE_BUILD_DIR:-build}"; fi
  run_tests "${VELVANE_BUILD_DIR:-build}-sanitize" -DVELVANE_SANITIZE=ON
fi
