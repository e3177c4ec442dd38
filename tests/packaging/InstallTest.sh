#!/usr/bin/env bash
# Builds the Debian package of the build at hand, unpacks it into a temporary root and checks what
# a desktop and Debian rely on: the package's fields, lintian's verdict, the files in their places
# (copyright, changelog and manual page included), the validators' verdicts, the menu entry's
# command, and the installed program showing its window, starting in a folder its user can write.
# Usage: InstallTest.sh <cpack> <build folder> <web page>
set -euo pipefail
cpack_command=$1 build=$2 web_page=$3
app_id=org.snapcomber.Snapcomber
source=$(dirname "$0")/../..
licence=$source/LICENSE

# The manual page is written in UTF-8, as lintian reads it.
export LC_ALL=C.UTF-8

work=$(mktemp -d)
xvfb= running=   # ids of what this script started and has not yet waited for
cleanup() {
    [[ -z $running ]] || kill "$running" 2>/dev/null || true
    [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== package"
"$cpack_command" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/package/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "${deb##*/}"
field() { dpkg-deb --field "$deb" "$1"; }
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends Recommends
version=$(field Version)
[[ $(field Package) == snapcomber ]] || fail "package name $(field Package)"
[[ ${deb##*/} == "snapcomber_$(field Version)_$(field Architecture).deb" ]] || fail "file name ${deb##*/}"
# The version names the commit the sources are checked out at (VersionTest.sh: later commits, newer versions).
if head=$(git -C "$source" log -1 --format=%h 2>/dev/null); then
    [[ $version =~ ^[0-9]+\.[0-9]+\+git[0-9]{8}\.[0-9]{6}\.${head}-1$ ]] ||
        fail "version $version does not name the commit $head (configure the build again?)"
else
    [[ $version =~ ^[0-9]+\.[0-9]+-1$ ]] || fail "outside a clone the version is $version"
fi
[[ -n $(field Section) && -n $(field Maintainer) && -n $(field Description) ]] || fail "section, maintainer or description missing"
# Found by the library scan of what the program links.
depends=" $(field Depends | sed 's/ ([^)]*)//g; s/[,|]/ /g') "
for needed in libqt6widgets6 libqt6gui6 libqt6network6 libqt6core6 libc6 libcurl4; do
    [[ $depends == *" $needed "* ]] || fail "Depends lacks $needed: $(field Depends)"
done
recommends=" $(field Recommends | sed 's/ ([^)]*)//g; s/[,|]/ /g') "
for wanted in qt6-image-formats-plugins qt6-translations-l10n; do
    [[ $recommends == *" $wanted "* ]] || fail "Recommends lacks $wanted: $(field Recommends)"
done
root=$work/root
dpkg-deb -x "$deb" "$root"

echo "== lintian"
# Info tags are shown but pass; an error or a warning fails.
lintian --fail-on error,warning --display-info "$deb" || fail "lintian found errors or warnings"
# An override answers the one tag that does not fit a package built outside Debian, and nothing else.
overrides=$(grep -v '^#' "$root/usr/share/lintian/overrides/snapcomber" | paste -sd' ')
[[ $overrides == "snapcomber: initial-upload-closes-no-bugs" ]] || fail "lintian overrides: '$overrides'"

echo "== layout"
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
svg=$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg
png=$root/usr/share/icons/hicolor/48x48/apps/$app_id.png
program=$root/usr/bin/snapcomber
for file in "$desktop" "$metainfo" "$svg" "$png" "$program"; do
    [[ -f $file ]] || fail "not installed: ${file#"$root"}"
done
[[ -x $program ]] || fail "the program is not executable"
# The message boxes' caption comes from the program file's name: the command links to "Snapcomber".
[[ -L $program && $(basename "$(readlink -f "$program")") == Snapcomber ]] ||
    fail "the command is no link to a program file named Snapcomber"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
read -r -a size <<<"$(od -An -tu1 -j16 -N8 "$png")"
width=$(((size[0] << 24) | (size[1] << 16) | (size[2] << 8) | size[3]))
height=$(((size[4] << 24) | (size[5] << 16) | (size[6] << 8) | size[7]))
[[ $width == 48 && $height == 48 ]] || fail "the 48x48 icon is ${width}x$height"
grep -q '<svg' "$svg" || fail "the scalable icon is no SVG"

echo "== copyright, changelog, manual page"
doc=$root/usr/share/doc/snapcomber
copyright=$doc/copyright
[[ -f $copyright ]] || fail "not installed: /usr/share/doc/snapcomber/copyright"
[[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "the copyright file does not start with the machine-readable Format line"
# value <file> <field>: a field of the file's first paragraph that has it.
value() { sed -n "s/^$2: //p" "$1" | head -n 1; }
[[ $(value "$copyright" Upstream-Name) == Snapcomber ]] || fail "Upstream-Name is not Snapcomber"
[[ $(value "$copyright" Source) == "$web_page" ]] || fail "Source is not $web_page"
[[ $(value "$copyright" Files) == "*" && $(value "$copyright" License) == Expat ]] ||
    fail "no 'Files: *' paragraph under the Expat licence"
# The licence's text, its continuation lines unfolded, is LICENSE's text after the copyright line.
sed -n '/^License: Expat$/,/^$/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//' >"$work/licence.copyright"
sed '1,/^Copyright (c)/d' "$licence" | sed '1{/^$/d}' >"$work/licence.upstream"
diff -u "$work/licence.upstream" "$work/licence.copyright" || fail "the copyright file's licence text is not LICENSE's"
grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' "$licence")" "$copyright" ||
    fail "the copyright file does not name LICENSE's holder and year"

# gzip_clean <file>: compressed at the highest level (XFL 2) with no name and no time stamp (-9n).
gzip_clean() {
    local -a header
    read -r -a header <<<"$(od -An -tu1 -N9 "$1")"
    [[ ${header[0]} == 31 && ${header[1]} == 139 ]] || fail "${1#"$root"} is not gzip-compressed"
    (((header[3] & 8) == 0)) || fail "${1#"$root"} keeps a file name (compress with gzip -n)"
    [[ "${header[*]:4:4}" == "0 0 0 0" ]] || fail "${1#"$root"} keeps a time stamp (compress with gzip -n)"
    [[ ${header[8]} == 2 ]] || fail "${1#"$root"} is not compressed with gzip -9"
}
changelog=$doc/changelog.Debian.gz
[[ -f $changelog ]] || fail "not installed: /usr/share/doc/snapcomber/changelog.Debian.gz"
gzip_clean "$changelog"
gzip -dc "$changelog" >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
    fail "the changelog's last entry is not for version $version"

manual=$root/usr/share/man/man1/snapcomber.1.gz
[[ -f $manual ]] || fail "not installed: /usr/share/man/man1/snapcomber.1.gz"
gzip_clean "$manual"
report=$(man --warnings -l "$manual" 2>&1 >/dev/null) || fail "man could not render the manual page: $report"
[[ -z $report ]] || fail "man warns on the manual page: $report"
whatis=$(lexgrog "$manual") || fail "lexgrog finds no NAME line in the manual page"
[[ $whatis == *'"snapcomber - '* ]] || fail "the manual page's NAME line is not the program's: $whatis"

echo "== installed over the package of an older version"
if [[ $version == *+git* ]]; then
    # The package as it was before its version grew with the build (1.0-1), installed in a throwaway
    # root, then this one over it: dpkg takes it for an upgrade, and the older one for a downgrade after.
    before=${version%%[+-]*}-1
    older=$work/older
    dpkg-deb -R "$deb" "$older"
    sed -i "s/^Version: .*/Version: $before/" "$older/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$older" "$work/older.deb" >/dev/null
    target=$work/target
    mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
    touch "$target/var/lib/dpkg/status"
    as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(fakeroot)
    # -G: a package older than the installed one is skipped. The libraries it needs are the system's.
    in_target() {
        PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH "${as_root[@]}" dpkg --root="$target" --log=/dev/null \
            --force-depends --force-not-root -G "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
    }
    installed() { dpkg-query --admindir="$target/var/lib/dpkg" -W -f='${Version}' snapcomber; }
    in_target -i "$work/older.deb"
    [[ $(installed) == "$before" ]] || fail "the older package was not installed: $(installed)"
    in_target -i "$deb"
    [[ $(installed) == "$version" ]] || fail "$version did not replace $before: $(installed) is installed"
    [[ -x $target/usr/libexec/snapcomber/Snapcomber ]] || fail "the program is not where the package put it"
    in_target -i "$work/older.deb"
    [[ $(installed) == "$version" ]] || fail "dpkg took $before for newer than $version"
    echo "$version replaces $before"
else
    echo "skipped: built outside a clone, the version names no commit"
fi

echo "== desktop-file-validate"
# Hints and warnings count too: a clean entry prints nothing.
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[[ -z $report ]] || fail "desktop-file-validate: $report"

echo "== appstreamcli validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
# The tree check also finds the desktop entry the metadata names as its launchable.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -qF "<url type=\"homepage\">$web_page</url>" "$metainfo" || fail "homepage is not $web_page"
grep -qE "<image[^>]*>${web_page%/}/[^<]+</image>" "$metainfo" || fail "no screenshot under $web_page"

echo "== menu entry"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
command=${exec_line%% *}
[[ $command == /* ]] || command=/usr/bin/$command   # a bare name is looked up in PATH
[[ $root$command -ef $program ]] || fail "Exec=$exec_line does not start the installed program"
try_exec=$(entry TryExec)
[[ -z $try_exec || $root/usr/bin/${try_exec#/usr/bin/} -ef $program ]] || fail "TryExec=$try_exec"
icon=$(entry Icon)
[[ $icon == "$app_id" ]] || fail "Icon=$icon is not the installed icon's name"
grep -q '^Name\[ru\]=' "$desktop" && grep -q '^Comment\[ru\]=' "$desktop" || fail "no Russian name or comment"

echo "== the installed program shows its window"
# Xvfb picks a display no other server holds in this network namespace and writes its number once
# it accepts connections. -noreset: by default the server resets when its last client leaves,
# and a client that connects during that reset is dropped ("could not connect to display"), which
# is what happens when a polling xwininfo leaves just as the program starts.
mkfifo "$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
read -r -t 60 display <"$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
[[ $display =~ ^[0-9]+$ ]] || { cat "$work/xvfb.log" >&2; fail "Xvfb wrote no display number: '$display'"; }

# show_window <home> [command prefix...]: starts the installed program with that home, waits
# (bounded) until its main window is mapped at its designed size, then ends it.
show_window() {
    local home=$1 pid info
    shift
    "$@" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LC_ALL=C.UTF-8 \
        DISPLAY=":$display" "$program" 2>"$home/stderr" &
    pid=$!
    running=$pid
    for _ in $(seq 600); do
        kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb ended while the program was starting"; }
        kill -0 "$pid" 2>/dev/null || { cat "$home/stderr" >&2; fail "the program ended before showing its window"; }
        info=$(xwininfo -display ":$display" -name Snapcomber 2>/dev/null) || info=
        [[ $info == *"Map State: IsViewable"* ]] && break
        sleep 0.1
    done
    [[ $info == *"Map State: IsViewable"* ]] || fail "no window named Snapcomber was shown"
    [[ $info == *"Width: 669"* && $info == *"Height: 610"* ]] || fail "the window shown is not the main window: $info"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    running=
}

new_home() {
    mkdir -p "$1/runtime"
    chmod 700 "$1/runtime"
}

# Where the program's own folder is writable, the window starts there and leaves the pictures folder be.
new_home "$work/home-writer"
show_window "$work/home-writer"
[[ ! -e $work/home-writer/Pictures ]] || fail "the pictures folder was made though the program's folder is writable"
echo "own folder writable: window shown, started in the program's folder"

# As installed, the program's folder belongs to root: a user starts in the pictures folder, made for them.
reader=$work/home-reader
new_home "$reader"
if [[ $(id -u) == 0 ]]; then
    chmod 755 "$work"
    chown -R nobody:nogroup "$reader"
    show_window "$reader" setpriv --reuid=nobody --regid=nogroup --clear-groups
else
    chmod 555 "$(dirname "$(readlink -f "$program")")"
    show_window "$reader"
fi
[[ -d $reader/Pictures ]] || fail "the pictures folder was not made for a user who cannot write the program's folder"
echo "own folder not writable: window shown, started in the pictures folder"
echo "PASS"
