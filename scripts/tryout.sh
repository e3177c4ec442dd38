#!/usr/bin/env bash
# Offline try-out: starts a sample image-search service on loopback that answers in the shapes of
# all four services, builds a variant of the program whose services all ask it (into build-tryout/)
# and starts it. Any service picked in the window brings the twelve sample pictures.
#   scripts/tryout.sh [classic|bing|wikimedia|openverse]   the service chosen when the window opens
# The window starts in the program's own folder: build-tryout/app/, or, when TRYOUT_PROGRAM_FOLDER
# names a folder, that folder, where the program file is copied to start from (the screenshot's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
service=${1:-classic}
case $service in
    classic | bing | wikimedia | openverse) ;;
    *) echo "usage: $0 [classic|bing|wikimedia|openverse]" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-$root/build-tryout}
"$root/scripts/setup.sh"
if ! command -v python3 >/dev/null; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends python3
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display found: run it under a virtual one, e.g.  xvfb-run -a $0" >&2
    exit 1
fi

mkdir -p "$build"
port_file="$build/tryout-port"
previous=$(cat "$port_file" 2>/dev/null || echo 0)
rm -f "$port_file"
python3 "$root/tryout/serve.py" --prefer-port "$previous" --port-file "$port_file" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s $port_file ]] && break; sleep 0.1; done
[[ -s $port_file ]] || { echo "The sample service did not start" >&2; exit 1; }
port=$(cat "$port_file")

site="http://127.0.0.1:$port"
BUILD_DIR="$build" "$root/scripts/build.sh" -DSNAPCOMBER_BUILD_TESTS=OFF -DSNAPCOMBER_SEARCH_SERVICE="$service" \
    -DSNAPCOMBER_SEARCH_HOST="127.0.0.1:$port" -DSNAPCOMBER_BING_BASE="$site" \
    -DSNAPCOMBER_WIKIMEDIA_BASE="$site" -DSNAPCOMBER_OPENVERSE_BASE="$site"

program=$build/app/snapcomber
if [[ -n ${TRYOUT_PROGRAM_FOLDER:-} ]]; then
    cp "$build/app/Snapcomber" "$TRYOUT_PROGRAM_FOLDER/"
    program=$TRYOUT_PROGRAM_FOLDER/Snapcomber
fi
echo "Sample services on $site/ - pick one under «Поисковая служба», type a query (any word), a number such as 12, press Старт."
# The sample service is local: keep any proxy of the environment out of its way.
no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY}" \
    "$program"
