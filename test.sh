#!/usr/bin/env bash
# Builds everything into build/ and runs the whole test suite. Warnings are
# errors (VQ_WERROR=OFF ./test.sh for a compiler that warns where ours does
# not); ./run.sh, .ci/run and landing use the same setting, so they share
# build/ without rebuilding each other's work.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_WERROR=${VQ_WERROR:-ON}
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
