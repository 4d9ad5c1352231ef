#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs a simulated battle end to end with
# the real program (arenavox-sv-demo; see docs/demo.md). Extra arguments go to the demo, e.g.
#   bash scripts/demo.sh --seconds 40
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
exec "${ARNVX_BUILD_DIR:-build}/bin/arenavox-sv-demo" "$@"
