#!/usr/bin/env bash
# Installs what is missing, builds warnings-clean and runs every test; non-zero on any failure.
# Prints how long each pass took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
timings=()
# timed <name> <command...>: runs the command and notes how long it took.
timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - start)))")
    echo "== $name took $((SECONDS - start)) s"
}
timed "install" "$root/scripts/setup.sh"
timed "build" "$root/scripts/build.sh" -DSNAPCOMBER_BUILD_TESTS=ON -DSNAPCOMBER_WERROR=ON
export QT_QPA_PLATFORM=offscreen
log=$(mktemp)
trap 'rm -f "$log"' EXIT
runTests() { ctest --test-dir "${BUILD_DIR:-$root/build}" --output-on-failure --timeout 600 -j "$(nproc)" | tee "$log"; }
timed "tests" runTests
timed "sanitizers (build and run)" "$root/scripts/sanitize.sh"
timed "fuzz smoke (build and run)" "$root/scripts/fuzz-smoke.sh"
# Only reached when every pass succeeded.
echo
printf '%s\n' "${timings[@]}"
printf '%-28s %4d s\n' "all" "$SECONDS"
echo "tests: $(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1) passed, 0 failed"
