#!/usr/bin/env bash
# Configures and builds. ARNVX_BUILD_DIR chooses the folder (default build); ARNVX_SANITIZE=1
# builds with AddressSanitizer and UndefinedBehaviorSanitizer; CI=true makes warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${ARNVX_BUILD_DIR:-build}
options=(-G Ninja)
if [ "${CI:-}" = "true" ]; then options+=(-DARNVX_WERROR=ON); fi
if [ "${ARNVX_SANITIZE:-0}" = "1" ]; then
  options+=(-DARNVX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DARNVX_BUILD_BENCHMARKS=OFF)
fi
cmake -S . -B "$build_dir" "${options[@]}" > /dev/null
# nproc honours the OpenMP limits that the program runs with: count the cores without them.
cmake --build "$build_dir" --parallel "$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)"
