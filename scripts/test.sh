#!/usr/bin/env bash
# Installs what is missing, builds warnings-clean and runs every test; non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" -DSNAPCOMBER_BUILD_TESTS=ON -DSNAPCOMBER_WERROR=ON
export QT_QPA_PLATFORM=offscreen
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir "${BUILD_DIR:-$root/build}" --output-on-failure --timeout 600 -j "$(nproc)" | tee "$log"
"$root/scripts/sanitize.sh"
"$root/scripts/fuzz-smoke.sh"
# Only reached when every pass succeeded.
echo "tests: $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1) passed, 0 failed"
