#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs each for a
# few seconds ($FUZZ_SECONDS) from its seed corpus; any crash, leak, hang or broken property fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-5}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DSNAPCOMBER_FUZZ=ON -DSNAPCOMBER_BUILD_TESTS=OFF -DSNAPCOMBER_WERROR=ON "$@" >/dev/null
cmake --build "$build" --target snapcomber_fuzzers --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in "$build"/fuzz/fuzz_*; do
    [[ -f $fuzzer && -x $fuzzer ]] || continue
    name=$(basename "$fuzzer")
    seeds=$root/fuzz/corpus/${name#fuzz_}
    mkdir -p "$work/$name"
    echo "== $name (${seconds}s)"
    # New inputs go to the scratch folder; the seed corpus in the repository stays as it is.
    if ! (cd "$work" && "$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
            -max_len=8192 -print_final_stats=1 "$work/$name" "$seeds" >"$work/$name.log" 2>&1); then
        tail -n 60 "$work/$name.log" >&2
        echo "$name failed" >&2
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/$name.log" || true
done
