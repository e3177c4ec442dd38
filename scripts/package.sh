#!/usr/bin/env bash
# Builds the Debian package from a fresh clone: installs what the build needs, configures a
# Release build without tests into build-package/ (or $PACKAGE_BUILD_DIR), runs CPack and prints
# the path of the .deb. Extra arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}
# dpkg-dev and file: CPack reads the program's library needs with dpkg-shlibdeps.
"$root/scripts/setup.sh" cmake g++ ninja-build pkg-config qt6-base-dev libqt6opengl6-dev \
    libcurl4-openssl-dev dpkg-dev file
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSNAPCOMBER_BUILD_TESTS=OFF -DSNAPCOMBER_SEARCH_SERVICE=bing \
    "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/*.deb)
echo "$deb"
