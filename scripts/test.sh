#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end; the end-to-end tests
# start and stop their own development server).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZALVO_WERROR=ON
cmake --build build -j "$jobs"
export QT_QPA_PLATFORM=offscreen
# Unit tests in parallel; end-to-end tests one at a time, since each runs servers and
# clients whose time-outs are shortened for the test and must not starve each other.
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300 -LE e2e
ctest --test-dir build --output-on-failure -j 1 --timeout 300 -L e2e
