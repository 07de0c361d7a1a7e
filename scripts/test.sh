#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end; the end-to-end tests
# start and stop their own development server). Every phase runs even when an earlier
# one failed; the failures of all are listed at the end and the exit status is non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
# ZALVO_TEST_STEPS: "build", "test" or both (the default); CI builds, starts its other
# builds beside the tests, then tests.
steps=${ZALVO_TEST_STEPS:-build test}
# ZALVO_TEST_PHASES: "unit", "e2e" or both (the default); CI runs its other builds beside
# the end-to-end tests only.
phases=${ZALVO_TEST_PHASES:-unit e2e}
# A mistyped word would otherwise run nothing and report success.
only_words() {
  local name=$1 value=$2 allowed=$3 word
  [ -n "${value// /}" ] || { echo "$name: empty" >&2; exit 2; }
  for word in $value; do
    [[ " $allowed " == *" $word "* ]] || { echo "$name: unknown word \"$word\" (known: $allowed)" >&2; exit 2; }
  done
}
only_words ZALVO_TEST_STEPS "$steps" "build test"
only_words ZALVO_TEST_PHASES "$phases" "unit e2e"
case "${ZALVO_OPT_LEVEL:-2}" in
  0 | 1 | 2 | 3 | s | g) ;;
  *) echo "ZALVO_OPT_LEVEL: 0, 1, 2, 3, s or g, not \"$ZALVO_OPT_LEVEL\"" >&2; exit 2 ;;
esac
jobs=$(nproc)
if [[ " $steps " == *" build "* ]]; then
bash scripts/install-deps.sh
# CI leaves the benchmarks out (ZALVO_BENCH=OFF): they are run by hand, not by CI.
# assert() is evaluated in the tests' build (ZALVO_ASSERTS); benchmarks measured by hand
# are built with -DZALVO_ASSERTS=OFF. ZALVO_OPT_LEVEL: the build type's optimisation
# level (2 unless set; CI builds at 1, in three quarters of the compile time).
# ZALVO_UNITY_BATCH: files a unity batch (8 unless set; CI builds cold in batches of
# 16, which parse the shared headers half as often; 8 keeps a developer's edit of one
# library file recompiling fewer of its neighbours).
opt="-O${ZALVO_OPT_LEVEL:-2} -g -DNDEBUG"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZALVO_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
  -DZALVO_BENCH="${ZALVO_BENCH:-ON}" -DZALVO_LINE_TABLES="${ZALVO_LINE_TABLES:-OFF}" \
  -DZALVO_ASSERTS="${ZALVO_ASSERTS:-ON}" -DZALVO_TEST_PCH="${ZALVO_TEST_PCH:-OFF}" \
  -DZALVO_UNITY_BATCH="${ZALVO_UNITY_BATCH:-8}"
# One compile more than the cores: both stay busy while a job waits on the disk or a
# link, and on a shared machine the build keeps its share of the processors.
cmake --build build -j "$((jobs + 1))"
fi
[[ " $steps " == *" test "* ]] || exit 0
export QT_QPA_PLATFORM=offscreen

failures=()
# run_phase NAME CTEST-ARGS...: one ctest call; its failed tests are kept for the summary.
run_phase() {
  local name=$1
  shift
  local log=build/Testing/Temporary/LastTestsFailed.log
  # ctest leaves the list of an earlier call when it fails before running any test.
  rm -f "$log"
  if ! ctest --test-dir build --output-on-failure --timeout 300 "$@"; then
    if [ -s "$log" ]; then
      while IFS= read -r line; do failures+=("$name: ${line#*:}"); done <"$log"
    else
      failures+=("$name: ctest failed")
    fi
  fi
}

# Unit tests in parallel; end-to-end tests ZALVO_E2E_JOBS at a time (one unless set):
# each runs servers and clients whose time-outs are shortened for the test and must not
# starve each other. Each picks its own free loopback address, so two at a time do not
# meet.
# Unit tests run one a core: some compare how long a store waits with how long a run
# takes, which a core shared by two tests upsets. The tests that play and record sound
# in real time (label "unit_sound") and those that drive a real X server's pointer and
# keys in timed steps (label "unit_x11") run after them. The web
# engine's window tests (label "unit_web") wait on the engine's own processes for much of
# their time: twice as many at once as cores, last.
if [[ " $phases " == *" unit "* ]]; then
  run_phase unit -j "$jobs" -LE 'e2e|unit_web|unit_sound|unit_x11'
  run_phase unit-timed -j "$jobs" -L 'unit_sound|unit_x11'
  run_phase unit-web -j "$((jobs * 2))" -L unit_web
fi
# Tests that stop and start their server again need its ports free meanwhile: one at a
# time, after the others.
serial='Restart|ServerKilled'
if [[ " $phases " == *" e2e "* ]]; then
  run_phase e2e -j "${ZALVO_E2E_JOBS:-1}" -L e2e -E "$serial"
  run_phase e2e-serial -L e2e -R "$serial"
fi

if [ ${#failures[@]} -gt 0 ]; then
  echo "FAILED (${#failures[@]}):"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "all tests passed"
