#!/usr/bin/env bash
# Builds the program and starts it. The search service is chosen in the window; it opens with
# $SNAPCOMBER_SEARCH_SERVICE (bing, the default; wikimedia, openverse or classic). Further
# arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" -DSNAPCOMBER_BUILD_TESTS=OFF -DSNAPCOMBER_SEARCH_SERVICE="${SNAPCOMBER_SEARCH_SERVICE:-bing}" "$@"
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display found: run it under a virtual one, e.g.  xvfb-run -a $root/build/app/snapcomber" >&2
    exit 1
fi
exec "${BUILD_DIR:-$root/build}/app/snapcomber"
