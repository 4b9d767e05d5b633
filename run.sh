#!/usr/bin/env bash
# Builds everything and runs the main job: the benchmarks with their ratios.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
bench/run build
