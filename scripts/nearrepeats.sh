#!/usr/bin/env bash
# Measures near repeats on real pictures nobody here made: installs Debian's wallpaper packages
# (when missing), builds bench_nearrepeats into build-bench/ (or $BENCH_BUILD_DIR) and runs it over
# every wallpaper, each with its copies resized to ½ and ¼, re-compressed as JPEG at quality 50, 75
# and 95 and converted to PNG, every picture against every other. Prints the Markdown that
# docs/benchmarks.md quotes; non-zero when a distinct pair is taken for a repeat or fewer than 95 %
# of the true copies are caught. The copies are kept in build-bench/nearrepeats/ for the next run
# (making them takes a few minutes). Not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
wallpapers=(
    plasma-workspace-wallpapers ukui-wallpapers
    lomiri-wallpapers lomiri-wallpapers-16.04 lomiri-wallpapers-20.04
    mate-backgrounds sway-backgrounds gnome-backgrounds desktop-base
)
"$root/scripts/setup.sh"
"$root/scripts/setup.sh" "${wallpapers[@]}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSNAPCOMBER_BUILD_BENCH=ON -DSNAPCOMBER_WERROR=ON "$@" >/dev/null
cmake --build "$build" --target bench_nearrepeats --parallel "$(nproc)"

# Debian's own pictures: the wallpapers, and desktop-base's boot and login screens (its wallpapers
# are drawings, SVG; its splash screens' small pieces are no pictures to compare).
folders=(/usr/share/wallpapers /usr/share/backgrounds)
for theme in /usr/share/desktop-base/*-theme; do
    [[ -d $theme/grub ]] && folders+=("$theme/grub")
    [[ -d $theme/login ]] && folders+=("$theme/login")
done
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
"$build/bench/bench_nearrepeats" "$build/nearrepeats" "${folders[@]}" 2> >(grep -v 'libpng warning' >&2)
