#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need; does nothing when
# they are all present. Nothing is downloaded from anywhere but Debian's archive.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libssl-dev
  libopencv-dev libjpeg62-turbo-dev libtesseract-dev tesseract-ocr-jpn tesseract-ocr-eng
  qt6-base-dev libspdlog-dev libfmt-dev libtomlplusplus-dev libicu-dev libzip-dev zlib1g-dev
  libfftw3-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev fonts-noto-cjk libfreetype-dev clang-format
  fonts-noto-cjk-extra fonts-morisawa-bizud-gothic fonts-motoya-l-maruberi fonts-sawarabi-gothic fonts-umeplus
  fonts-konatu fonts-migmix
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
