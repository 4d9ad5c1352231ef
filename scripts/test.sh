#!/usr/bin/env bash
# The test command: installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ "${ARNVX_SANITIZE:-0}" = "1" ]; then
  export ARNVX_BUILD_DIR=${ARNVX_BUILD_DIR:-build-sanitize}
  # Qt and Tesseract keep process-lifetime allocations; leaks are not what this run looks for.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
bash scripts/build.sh
build_dir=${ARNVX_BUILD_DIR:-build}
# nproc honours the OpenMP limits (it would say 1 below): count the cores without them.
jobs=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# One OpenMP thread per Tesseract call: recognitions run in parallel on our own pool instead.
export OMP_THREAD_LIMIT=1
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs"
