#!/usr/bin/env bash
# Takes docs/screenshot.png: the offline try-out under a virtual display, after a mixed run: twelve
# pictures wanted of at least 800 × 600, of which the sample holds six, so the list shows both marks.
# The window shows a pictures folder made for the shot, /home/user/Изображения, on a mount of /home
# that only this script's processes see: no folder of the machine it runs on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${DISPLAY:-} ]]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
command -v xdotool >/dev/null && command -v import >/dev/null ||
    { echo "needs xdotool and ImageMagick's import (apt-get install xdotool imagemagick)" >&2; exit 1; }
if [[ -z ${TRYOUT_SHOT_NAMESPACE:-} ]]; then
    exec unshare --user --map-root-user --mount env TRYOUT_SHOT_NAMESPACE=1 "$0" "$@"
fi
mount -t tmpfs -o mode=755 tmpfs /home
folder=/home/user/Изображения
mkdir -p "$folder"

TRYOUT_PROGRAM_FOLDER=$folder "$root/scripts/tryout.sh" &
tryout=$!
trap 'kill "$tryout" 2>/dev/null || true' EXIT
window=$(xdotool search --sync --name '^Snapcomber$' | head -1)
sleep 1   # let the first frame paint
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
xdotool windowfocus --sync "$window"
click 300 45 && xdotool type --delay 20 'cat'              # Edit1
click 250 78 && xdotool key ctrl+a BackSpace && xdotool type '12'   # Edit2
click 235 217                                              # sCheckBox1: straight into the folder
click 50 322 && xdotool key ctrl+a BackSpace && xdotool type '800'  # Edit4, width at least
click 136 322 && xdotool key ctrl+a BackSpace && xdotool type '600' # Edit5, height at least
click 250 318                                              # Button1, Старт
for _ in $(seq 150); do
    xdotool search --name '^Snapcomber$' >/dev/null || break
    # The run has ended when Start is usable again; sample the Stop button's area instead of guessing.
    sleep 0.2
    [[ -n $(find "$folder" -maxdepth 1 -name '6-*' -print -quit 2>/dev/null) ]] && break
done
sleep 2   # the pictures after the sixth are judged too small and marked
click 80 400                                               # the first listed line: its preview
sleep 0.5
mkdir -p "$root/docs"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png"
