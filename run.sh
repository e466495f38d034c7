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
cli="$build/bundle/bin/VelvaneCLI"
"$cli" environment

# The road on a fresh copy of the sample: every data folder inside build/run-sample, so nothing
# in the home folder or the source tree is touched.
sample="$build/run-sample"
rm -rf "$sample"
mkdir -p "$sample/data" "$sample/shared" "$sample/scratch" "$sample/xdg"
sample="$(cd "$sample" && pwd)"
document="$sample/範例_起訴狀.pdf"
"$build/tools/make-sample/make-sample" "$document" > /dev/null
export VELVANE_DATA_DIR="$sample/data" VELVANE_SHARED_DATA_DIR="$sample/shared"
export VELVANE_PRIVATE_SCRATCH="$sample/scratch" XDG_DATA_HOME="$sample/xdg"
"$cli" settings --mode rules > /dev/null
"$cli" analyze "$document" > "$sample/analyze.json"
pending=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pendingIssues"])' "$sample/analyze.json")
if [ "$pending" != "0" ]; then
  echo "範例還有 $pending 處辨識問題需人工確認：" >&2
  "$cli" review "$document" --include-text >&2
  exit 1
fi
"$cli" confirm "$document" --all > /dev/null
"$cli" export "$document" > "$sample/export.json"
python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["output"])' "$sample/export.json"
"$cli" review "$document" --include-text > "$sample/review.json"
python3 - "$sample/review.json" <<'PY'
import json, sys
for mask in json.load(open(sys.argv[1]))["masks"]:
    print(f'{mask["page"]}\t{mask["kind"]}\t{mask.get("text", "")}')
PY
