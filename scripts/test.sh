#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end; the end-to-end tests
# start and stop their own development server).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# CI leaves the benchmarks out (ZALVO_BENCH=OFF): they are run by hand, not by CI.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZALVO_WERROR=ON \
  -DZALVO_BENCH="${ZALVO_BENCH:-ON}" -DZALVO_LINE_TABLES="${ZALVO_LINE_TABLES:-OFF}"
cmake --build build -j "$jobs"
export QT_QPA_PLATFORM=offscreen
# Unit tests in parallel; end-to-end tests ZALVO_E2E_JOBS at a time (one unless set):
# each runs servers and clients whose time-outs are shortened for the test and must not
# starve each other. Each picks its own free loopback address, so two at a time do not
# meet.
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 -LE e2e
# Tests that stop and start their server again need its ports free meanwhile: one at a
# time, after the others.
serial='Restart|ServerKilled'
ctest --test-dir build --output-on-failure -j "${ZALVO_E2E_JOBS:-1}" --timeout 300 -L e2e -E "$serial"
ctest --test-dir build --output-on-failure --timeout 300 -L e2e -R "$serial"
