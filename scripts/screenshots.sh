#!/usr/bin/env bash
# Takes docs/potpanel6.png and docs/potpanel4.png: each window on the
# simulated chip, in a virtual X server with a plain window manager so the
# frame and caption show, cropped to the window's outer rectangle.
#
# scripts/screenshots.sh --looks DIR takes, into DIR, the looks worth
# checking by eye: each build on a dark desktop theme, at a scale factor
# of 2 on a 1920 x 1080 screen, and with each message of the status line.
#
# scripts/screenshots.sh --windows takes docs/potpanel6-windows.png:
# potpanel6.exe under Wine (through scripts/wine.sh; cmake --preset windows
# builds it), its frame included.
#
# Needs xvfb, xauth, openbox and imagemagick (apt-get install them); the
# dark theme needs qt6-gtk-platformtheme or adwaita-qt6, and is skipped
# without both.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every port simulated, and no saved port map read or written.
export POTPANEL_COM=sim
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT

# shot BUILD OUT SCREEN CROP [VARIABLE=VALUE...]: one window, one picture.
shot() {
    local build=$1 out=$2 screen=$3 crop=$4
    shift 4
    xvfb-run -a -s "-screen 0 ${screen}x24" env "$@" bash -c "
        openbox >/dev/null 2>&1 &
        sleep 1
        build/app/potpanel$build 2>/dev/null &
        app=\$!
        sleep 2
        import -window root ${crop:+-crop $crop +repage} '$out'
        kill \$app"
}

window=815x328+189+167
if [ "${1:-}" = --windows ]; then
    [ -f build-windows/app/potpanel6.exe ] || { echo "screenshots: no build-windows/app/potpanel6.exe" >&2; exit 1; }
    xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" bash -c '
        openbox >/dev/null 2>&1 &
        wm=$!
        sleep 1
        scripts/wine.sh --display "$DISPLAY" -- build-windows/app/potpanel6.exe </dev/null >/dev/null 2>&1 &
        app=$!
        for _ in $(seq 300); do
            id=$(xdotool search --onlyvisible --name DS1803 2>/dev/null | head -1)
            [ -n "$id" ] && break
            sleep 0.1
        done
        sleep 2
        import -frame -window "$id" docs/potpanel6-windows.png
        xdotool windowactivate --sync "$id" key alt+F4
        wait $app
        kill $wm'
    echo "docs/potpanel6-windows.png"
    exit 0
fi
if [ "${1:-}" != --looks ]; then
    for build in 6 4; do
        shot $build docs/potpanel$build.png 1280x800 $window
    done
    echo "docs/potpanel6.png docs/potpanel4.png"
    exit 0
fi

dir=${2:?usage: scripts/screenshots.sh [--looks DIR]}
mkdir -p "$dir"
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
for build in 6 4; do
    shot $build "$dir/potpanel$build.png" 1280x800 $window
    if [ -e "$plugins/platformthemes/libqgtk3.so" ]; then
        shot $build "$dir/potpanel$build-dark-gtk.png" 1280x800 $window QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
    fi
    if [ -e "$plugins/styles/adwaita.so" ]; then
        shot $build "$dir/potpanel$build-dark-adwaita.png" 1280x800 $window QT_STYLE_OVERRIDE=Adwaita-Dark
    fi
    shot $build "$dir/potpanel$build-scale2.png" 1920x1080 "" QT_SCALE_FACTOR=2
done
# The status line: no chip, the data line held low, no power, a missing
# device, and a long stable name that must be shortened in its middle.
for fault in sim:absent sim:stuck-low sim:unpowered /nonexistent/tty \
    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-and-a-name-far-longer-than-any-adapter-gives-so-that-the-status-line-must-shorten-it-in-its-middle-if00-port0; do
    name=$(echo "$fault" | tr -c 'a-zA-Z0-9\n-' '_' | cut -c1-40)
    shot 6 "$dir/status-$name.png" 1280x800 $window POTPANEL_COM2="$fault"
done
ls "$dir"
