#!/usr/bin/env bash
# The main job: installs what is missing, builds the program and the demo (nothing else), and
# runs a simulated battle end to end with the real program (arenavox-sv-demo; see docs/demo.md)
# until Ctrl+C, --seconds N or --loops N. Extra arguments go to the demo, e.g.
#   bash scripts/demo.sh --seconds 40
# ARNVX_BUILD_DIR chooses the build folder (default build), ARNVX_JOBS the build's parallel jobs
# (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build_dir=${ARNVX_BUILD_DIR:-build}
started=$SECONDS
echo "demo: configuring the build in $build_dir/"
cmake -S . -B "$build_dir" -G Ninja > /dev/null
echo "demo: building arenavox-sv and arenavox-sv-demo only (a first build takes a few minutes)"
cmake --build "$build_dir" --parallel "${ARNVX_JOBS:-$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)}" --target arenavox-sv arenavox-sv-demo
echo "demo: ready after $((SECONDS - started)) s; the battle starts"
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
exec "$build_dir/bin/arenavox-sv-demo" "$@"
