#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ (or $BENCH_BUILD_DIR) and runs each of them $BENCH_RUNS
# times (5); prints the median of every figure, of its baseline measured in the same run, and of
# their ratio, against its goal. Non-zero when a goal is missed. Not part of the test command.
# The throughput images are served by nginx on a free loopback port, with its own configuration
# in the build folder, for as long as the benchmarks run; the baseline is the curl tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-5}
rounds=${BENCH_ROUNDS:-5}   # turns of the run and the curl tool within each bench_run
"$root/scripts/setup.sh"
"$root/scripts/setup.sh" nginx-light curl
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSNAPCOMBER_BUILD_BENCH=ON -DSNAPCOMBER_WERROR=ON "$@" >/dev/null
cmake --build "$build" --target snapcomber_benchmarks --parallel "$(nproc)"

export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
work=$(mktemp -d)
nginxPid=
cleanup() {
    if [[ -n $nginxPid ]]; then
        kill "$nginxPid" 2>/dev/null || true
        wait "$nginxPid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=${TMPDIR:-/tmp}
mkdir -m 700 "$XDG_RUNTIME_DIR"

# nginx as one foreground process of ours, serving the images from the build folder.
nginxRoot=$build/nginx
rm -rf "$nginxRoot"
mkdir -p "$nginxRoot/www" "$nginxRoot/temp"
"$build/bench/bench_run" --write-images "$nginxRoot/www"
port=$("$build/bench/bench_run" --free-port)
sed -e "s|@ROOT@|$nginxRoot|g" -e "s|@PORT@|$port|g" "$root/bench/nginx.conf.in" >"$nginxRoot/nginx.conf"
nginx -p "$nginxRoot" -c "$nginxRoot/nginx.conf" -e "$nginxRoot/error.log" &
nginxPid=$!
imageBase=http://127.0.0.1:$port/img/
for _ in $(seq 100); do
    curl -s -o /dev/null "${imageBase}photo0.jpg" && break
    sleep 0.1
done

raw=$work/results
for run in $(seq "$runs"); do
    echo "== run $run of $runs" >&2
    "$build/bench/bench_run" "$imageBase" "$rounds" >>"$raw"
    for bench in bench_scan bench_preview; do
        "$build/bench/$bench" >>"$raw"
    done
    "$build/bench/bench_startup" 10 >>"$raw"   # a start is short and noisy: many, for a steady median
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo
echo "Medians of $runs runs (each ratio is taken within its run; the machine is shared, so expect noise)"
printf '%-16s %12s %12s %8s %10s  %s\n' figure measured baseline ratio goal result
failed=0
for key in $(awk -F'\t' '$1 == "RESULT" && !seen[$2]++ {print $2}' "$raw"); do
    rows=$(awk -F'\t' -v k="$key" '$1 == "RESULT" && $2 == k' "$raw")
    unit=$(cut -f5 <<<"$rows" | head -1)
    goal=$(cut -f6 <<<"$rows" | head -1)
    figure=$(cut -f3 <<<"$rows" | median)
    baseline=$(cut -f4 <<<"$rows" | median)
    limit=${goal#*<=}
    if [[ $goal == ratio ]]; then
        ratio=$(awk -F'\t' '{print ($4 > 0) ? $3 / $4 : 0}' <<<"$rows" | median)
        ratio=$(printf '%.2f' "$ratio")
        verdict=-
        goalText=-
    elif [[ $goal == ratio* ]]; then
        ratio=$(awk -F'\t' '{print ($4 > 0) ? $3 / $4 : 0}' <<<"$rows" | median)
        verdict=$(awk -v r="$ratio" -v l="$limit" 'BEGIN {print (r <= l) ? "pass" : "FAIL"}')
        ratio=$(printf '%.2f' "$ratio")
        goalText="<= ${limit}x"
    else
        ratio=-
        verdict=$(awk -v f="$figure" -v l="$limit" 'BEGIN {print (f <= l) ? "pass" : "FAIL"}')
        goalText="<= $limit $unit"
    fi
    [[ $verdict != FAIL ]] || failed=1
    printf '%-16s %9.1f %-2s %9.1f %-2s %8s %10s  %s\n' "$key" "$figure" "$unit" "$baseline" "$unit" \
        "$ratio" "$goalText" "$verdict"
done
echo
echo "throughput_*: a whole run of 40 images of 8 MB from nginx, Start click to the last file / the curl tool"
echo "       fetching the same 40 URLs in one process; the two take turns $rounds times in each run:"
echo "       the best and the median of each side"
echo "gap_*: longest pause in event processing during that run, a slow drip, a 5 s silent host"
echo "       (baseline: an idle event loop's longest pause, the machine's noise floor)"
echo "scan: FindImageURL over a 2 MB page of 5,000 listed links / nine plain QString::indexOf passes"
echo "startup_*: the program to its window shown, and idle resident memory / an empty Qt window linking the same libraries"
echo "preview: a 12-megapixel JPEG shown in Image1 / decoding it at full size with QImageReader"
exit "$failed"
