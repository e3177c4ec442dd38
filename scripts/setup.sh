#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing.
# Given package names, installs those instead (when missing).
set -euo pipefail

packages=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins qt6-translations-l10n
    libcurl4-openssl-dev ca-certificates
    libssl-dev
    libgtest-dev libgmock-dev zlib1g-dev
    libjpeg62-turbo libpng16-16 zlib1g
    fonts-dejavu-core
    xvfb xauth x11-utils
    desktop-file-utils appstream dpkg-dev file
    lintian man-db
    python3
    clang-14 libclang-rt-14-dev
)
(($#)) && packages=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
