#!/usr/bin/env bash
# Rebuilds the shipped terastal models from a freshly generated training tree and fails unless
# both files come out byte for byte as resources/np holds them (about half a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ARNVX_BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/bin/arenavox-sv-generate-terastal-training" "$work/training" > /dev/null
(cd "$work" && "$OLDPWD/$build_dir/bin/arenavox-sv-build-terastal-model" training > /dev/null)
for file in terastal-omen.npz tera-type.npz; do
  cmp "$work/$file" "resources/np/$file"
done
echo "resources/np is what the training tree gives"
