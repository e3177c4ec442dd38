#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ (or $BENCH_BUILD_DIR) and runs each of them $BENCH_RUNS
# times (5); prints the median of every figure, of its baseline measured in the same run, and of
# their ratio, against its goal. Non-zero when a goal is missed. Not part of the test command.
# The throughput images are served by nginx on a free loopback port, with its own configuration
# in the build folder, for as long as the benchmarks run; the baseline is the curl tool. The
# windows are visible ones, on an Xvfb display of their own that ends with the benchmarks.
# Every benchmark process has a time limit: one that runs past it, crashes or fails is reported as
# a failed figure and the script goes on with the next, exiting non-zero at the end.
# BENCH_ONLY names the benchmarks to run, e.g. BENCH_ONLY=bench_paged or "bench_large_folder bench_scan"
# (the others are still built); by default all of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
runs=${BENCH_RUNS:-5}
rounds=${BENCH_ROUNDS:-5}   # turns of each side within bench_run, bench_web, bench_paged, bench_pages and the folder benchmarks
only=${BENCH_ONLY:-}
selected() { [[ -z $only || " $only " == *" $1 "* ]]; }
# bench_large_folder's 4 GB of pictures, written once and kept across the runs until the script ends.
largeFolder=$build/large-folder
"$root/scripts/setup.sh"
# bench_look fingerprints a photograph of Debian's lomiri-wallpapers-16.04.
"$root/scripts/setup.sh" nginx-light curl lomiri-wallpapers-16.04
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSNAPCOMBER_BUILD_BENCH=ON -DSNAPCOMBER_WERROR=ON "$@" >/dev/null
cmake --build "$build" --target snapcomber_benchmarks --parallel "$(nproc)"

export LC_ALL=C.UTF-8
work=$(mktemp -d)
nginxPid=
xvfbPid=
cleanup() {
    for pid in $nginxPid $xvfbPid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work" "$largeFolder"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=${TMPDIR:-/tmp}
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A display of our own: Xvfb picks a free number and writes it, then a newline, once it listens;
# a whole line is read, so that display 10 is never taken for 1. -noreset: by default the server
# resets when its last client leaves, and a benchmark that connects during that reset is dropped.
# A cookie of our own (any display number) keeps out every client but ours: a stranger that holds
# the server grabbed leaves a benchmark's connection unread, so it would wait forever.
export XAUTHORITY=$work/Xauthority
touch "$XAUTHORITY"
printf 'ffff 0000  0000  0012 %s 0010 %s\n' "$(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n')" \
    "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" | xauth -q -f "$XAUTHORITY" nmerge -
mkfifo "$work/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfbPid=$!
display=
read -r -t 60 display <"$work/display" || true
[[ $display =~ ^[0-9]+$ ]] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start: '$display'" >&2; exit 1; }
export DISPLAY=:$display QT_QPA_PLATFORM=xcb

# nginx as one foreground process of ours, serving the images from the build folder, for bench_run.
imageBase=
if selected bench_run; then
    nginxRoot=$build/nginx
    rm -rf "$nginxRoot"
    mkdir -p "$nginxRoot/www" "$nginxRoot/temp"
    timeout --kill-after=10 3m "$build/bench/bench_run" --write-images "$nginxRoot/www" \
        || { echo "bench_run --write-images hung or failed" >&2; exit 1; }
    port=$(timeout --kill-after=10 1m "$build/bench/bench_run" --free-port) \
        || { echo "bench_run --free-port hung or failed" >&2; exit 1; }
    sed -e "s|@ROOT@|$nginxRoot|g" -e "s|@PORT@|$port|g" "$root/bench/nginx.conf.in" >"$nginxRoot/nginx.conf"
    nginx -p "$nginxRoot" -c "$nginxRoot/nginx.conf" -e "$nginxRoot/error.log" &
    nginxPid=$!
    imageBase=http://127.0.0.1:$port/img/
    nginxUp=
    for _ in $(seq 100); do
        curl -s --max-time 5 -o /dev/null "${imageBase}photo0.jpg" && { nginxUp=1; break; }
        sleep 0.1
    done
    [[ -n $nginxUp ]] || { cat "$nginxRoot/error.log" >&2; echo "nginx does not serve the images" >&2; exit 1; }
fi

raw=$work/results
notes=$work/notes
touch "$raw" "$notes"
failures=()
# runBench <limit> <program> [arguments...]: runs one benchmark within its time limit (then SIGTERM,
# and SIGKILL 10 s later, to it and whatever it started). The figures it printed count; a hang, a
# crash or a failure is recorded as a failed figure.
runBench() {
    local limit=$1 program=$2 status=0 why
    shift 2
    selected "$program" || return 0
    timeout --kill-after=10 "$limit" "$build/bench/$program" "$@" >"$work/out" || status=$?
    grep '^RESULT' "$work/out" >>"$raw" || true
    grep '^NOTE' "$work/out" | cut -f2- >>"$notes" || true
    ((status == 0)) && return 0
    case $status in
    124 | 137) why="hung: still running after $limit, so ended" ;;
    *) if ((status > 128)); then why="crashed (signal $((status - 128)))"; else why="failed (exit status $status)"; fi ;;
    esac
    failures+=("$program, run $run: $why")
    echo "!! $program $why; going on with the next benchmark" >&2
}
for run in $(seq "$runs"); do
    echo "== run $run of $runs" >&2
    runBench 10m bench_run "$imageBase" "$rounds"
    runBench 10m bench_web "$rounds"
    runBench 10m bench_paged "$rounds"
    runBench 3m bench_pages "$rounds"
    runBench 3m bench_folder "$rounds"
    runBench 10m bench_large_folder "$largeFolder" "$rounds"
    runBench 3m bench_scan
    runBench 3m bench_preview
    runBench 3m bench_look "$rounds"
    runBench 3m bench_startup 10   # a start is short and noisy: many, for a steady median
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo
echo "Medians of $runs runs (each ratio is taken within its run; the machine is shared, so expect noise)"
printf '%-24s %12s %12s %8s %10s  %s\n' figure measured baseline ratio goal result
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
    printf '%-24s %9.1f %-2s %9.1f %-2s %8s %10s  %s\n' "$key" "$figure" "$unit" "$baseline" "$unit" \
        "$ratio" "$goalText" "$verdict"
done
echo
echo "throughput_*: a whole run of 40 images of 8 MB from nginx, Start click to the last file / the curl tool"
echo "       fetching the same 40 URLs in one process; the two take turns $rounds times in each run:"
echo "       the best and the median of each side; throughput_one_best: images one at a time;"
echo "       throughput_repeats_best: with «Без повторов» off, so no body is hashed (on by default)"
echo "web_*: a whole run on a web with latency: 40 images (50 KB to 3 MB, 20 MB) on 20 loopback hosts, half"
echo "       https, each answering 150 ms late on a new connection, 50 ms on a kept one, at 2 MB/s per"
echo "       connection, plus 2 refused links and a 404; Start click to the last file, with the bing service"
echo "       (web_bing_*) and the classic one (web_classic_best, all links over http) / the curl tool fetching"
echo "       the same links in one process, 8 at once (--parallel); web_sequential_best: curl one at a time."
echo "       The four take turns $rounds times in each run; best and median"
echo "web_paged_*: a whole run over 5 results pages of 10 links of the bing service, each page answered"
echo "       500 ms late, the 50 images (50 KB to 3 MB, 24 MB, the largest four ending pages 1 to 4) on"
echo "       the same 20 hosts; Start click to the last file / 500 ms plus the curl tool fetching the 50"
echo "       links in one process, 8 at once (--parallel); $rounds turns each; best and median"
echo "gap_*: longest pause in event processing during that run, a slow drip, a 5 s silent host, and the"
echo "       bing runs on the web with latency (gap_web)"
echo "       (baseline: an idle event loop's longest pause, the machine's noise floor)"
echo "pages_https_*: a run of the bing service paging through 6 small results pages on one https loopback"
echo "       host answering 150 ms late on a new connection, 50 ms on a kept one, Start click to its request"
echo "       for the 7th page / the curl tool fetching the same 6 page URLs in one process; $rounds turns each"
echo "folder_hash_*: Start with no repeats over a folder of 500 pictures of 200 KB, Start click to the first"
echo "       results-page request / sha256sum over the same 500 files in one process; $rounds turns each;"
echo "       gap_folder_hash: the window's longest pause in event processing during those runs"
echo "folder_large_*: Start with no repeats into a folder of 2,000 pictures of 2 MB (4 GB), the page cache dropped"
echo "       before each turn, Start click to the first results-page request / the same Start with «Без повторов»"
echo "       off; $rounds turns each; folder_large_ms: the median with it on, goal under 300 ms. Before the folder"
echo "       was only listed, Start hashed every picture first: 7017 ms against 16.2 ms off (434x), one turn each"
echo "scan: FindImageURL over a 2 MB page of 5,000 listed links / nine plain QString::indexOf passes"
echo "startup_*: the program to its window shown, and idle resident memory / an empty Qt window linking the same libraries"
echo "preview: a 12-megapixel JPEG shown in Image1 / decoding it at full size with QImageReader"
echo "look_*: a picture's look (the near repeats' fingerprint) of an 8-megapixel photograph saved as a 2 MB"
echo "       baseline JPEG / decoding it whole with QImageReader, ten turns each per round, taking turns;"
echo "       look_progressive_*: the same of the photograph as Debian ships it, a progressive JPEG"
if [[ -s $notes ]]; then
    echo
    sort -u "$notes"
fi
if ((${#failures[@]})); then
    echo
    echo "Benchmarks that hung or failed (their figures of that run are missing or partial):"
    printf '  FAILED  %s\n' "${failures[@]}"
    failed=1
fi
exit "$failed"
