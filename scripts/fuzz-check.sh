#!/usr/bin/env bash
# Builds every libFuzzer target (tools/fuzz, <name>_fuzz) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer in its own build folder, and runs
# each once over its seed corpus tools/fuzz/corpus/<name>/ (no fuzzing), so that no
# target stops compiling and no seed input crashes unnoticed. Only the fuzz targets
# and the libraries they link are built. Exits non-zero on any failure.
#   FUZZ_BUILD_DIR  build folder (default build-fuzz)
#   FUZZ_JOBS       parallel compile jobs (default: every core)
#   FUZZ_STEPS      "build", "run" or both (the default)
#   ZALVO_UNITY_BATCH  files a unity batch (the project's default unless set)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zalvo-ccache}"

# No optimisation, line tables only: every access stays instrumented (none is optimised
# away), the seed inputs replay in moments, and clang compiles it in half the time of -O1.
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZALVO_FUZZ=ON -DZALVO_SANITIZE=address,undefined -DZALVO_BENCH=OFF -DZALVO_LINE_TABLES=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0" \
  -DCMAKE_CXX_FLAGS="-Wno-unknown-warning-option" \
  ${ZALVO_UNITY_BATCH:+-DZALVO_UNITY_BATCH="$ZALVO_UNITY_BATCH"} >/dev/null

mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_fuzz\): .*/\1/p' |
  grep -v '^cmake_' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-check: no fuzz targets configured" >&2
  exit 1
fi
steps=${FUZZ_STEPS:-build run}
if [[ " $steps " == *" build "* ]]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
fi
[[ " $steps " == *" run "* ]] || exit 0

# Undefined behaviour stops the run like a crash does (tests/ubsan.supp: known faults of
# libraries we do not build).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1"
passed=0
failed=0
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  corpus=tools/fuzz/corpus/$name
  if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    echo "fuzz-check: $t has no seed corpus ($corpus)" >&2
    failed=$((failed + 1))
    continue
  fi
  bin=$(find "$dir" -type f -name "$t" -perm -u+x | head -1)
  # -runs=0: every seed input once, then stop.
  if "$bin" -runs=0 -artifact_prefix="$dir/" "$corpus" >"$dir/$t.log" 2>&1; then
    echo "fuzz-check: $t: $(ls "$corpus" | wc -l) seed inputs replayed"
    passed=$((passed + 1))
  else
    echo "fuzz-check: $t FAILED on its seed corpus:" >&2
    tail -40 "$dir/$t.log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz-check: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
