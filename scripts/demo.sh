#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs arenavox-sv in a working directory
# that holds a settings.toml.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
bash scripts/build.sh

workdir=$(mktemp -d -t arenavox-sv-demo.XXXXXX)
cat > "$workdir/settings.toml" <<'TOML'
[obs]
port = 4455
password = ""
source = "Game Capture"
TOML
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
export OMP_THREAD_LIMIT=1
cd "$workdir"
exec "$root/build/bin/arenavox-sv"
