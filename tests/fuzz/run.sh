#!/usr/bin/env bash
# Builds one libFuzzer harness in build-fuzz (clang, ASan and UBSan) and runs it.
#   tests/fuzz/run.sh <onnxModel|chatTemplate|safeTensors|canonicalJSON|progressRecord|storedRecord|
#                      caseSearchCache|caseReferenceJournal|officePackage> [minutes] [libFuzzer options...]
# The corpus grows in build-fuzz/corpus/<target>, seeded with tests/fixtures/fuzz; findings land in
# build-fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
target="$1"
minutes="${2:-10}"
shift $(( $# > 1 ? 2 : 1 ))
command -v clang++ >/dev/null || { echo "clang++ is not installed: the harnesses need libFuzzer." >&2; exit 1; }
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELVANE_SANITIZE=ON \
    -DVELVANE_FUZZ=ON -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
fi
cmake --build build-fuzz -j"${FUZZ_JOBS:-6}" --target "fuzz_$target"
prefix=$(case "$target" in onnxModel) echo onnx;; chatTemplate) echo chat-template;; safeTensors) echo safetensors;;
  canonicalJSON) echo canonical-json;; progressRecord) echo progress-record;; storedRecord) echo stored-record;;
  caseSearchCache) echo case-search-cache;; caseReferenceJournal) echo case-reference-journal;;
  officePackage) echo office-package;; esac)
corpus="build-fuzz/corpus/$target"
mkdir -p "$corpus" "build-fuzz/findings/$target"
cp -n tests/fixtures/fuzz/"$prefix"-*.bin "$corpus"/ 2>/dev/null || true
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=0 \
  "build-fuzz/tests/fuzz/fuzz_$target" "$corpus" -max_total_time=$(( minutes * 60 )) -timeout=60 -rss_limit_mb=4096 \
  -artifact_prefix="build-fuzz/findings/$target/" -print_final_stats=1 "$@"
