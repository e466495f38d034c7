#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the bundled sample.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
build="${VELVANE_BUILD_DIR:-build}"
# Same configuration as ./test.sh, so the two share one folder without reconfiguring each other;
# only the programs are built here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVANE_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)" --target velvane_programs
"$build/bundle/bin/VelvaneCLI" environment
