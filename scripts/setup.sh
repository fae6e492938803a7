#!/usr/bin/env bash
# Installs what potpanel needs on Debian 12 (through sudo when not root),
# then configures and builds it with the default preset.
#
#   scripts/setup.sh           what it takes to build, run and package the
#                              programs (cpack --preset deb); builds the
#                              programs only
#   scripts/setup.sh --tests   that, and what only the tests, the benchmarks,
#                              the fuzzing and the package checks use; builds
#                              the programs, the tests, the benchmarks and the
#                              fuzz corpora's replays
#   scripts/setup.sh --windows what it takes to build the programs, and the
#                              Windows cross tools: MinGW-w64, Wine, which
#                              runs the Windows build only through
#                              scripts/wine.sh (tests/wine), a virtual
#                              display and what drives the windows there,
#                              and wixl for the MSI (cpack --preset
#                              windows); builds what the build already
#                              holds (the programs alone in a new one)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev                      # Qt 6 Widgets and Test, for the windows
    fonts-liberation                  # metric-compatible "Arial"
    qt6-translations-l10n             # Qt's own texts in French (qtbase_fr.qm)
    help2man dpkg-dev                 # the package: man pages, dependencies
    libftdi1-dev                      # FTDI adapters in bit-bang (device ftdi:)
)
test_packages=(
    libbenchmark-dev                  # bench/
    xvfb python3-xlib                 # bench/window_lag.py: a display, key presses and pings
    sigrok-cli                        # independent two-wire decoder for the tests
    umockdev libumockdev-dev          # tests/ftdi: an emulated FT232R under the real libftdi and libusb
    clang libclang-rt-14-dev          # fuzz/: clang and its libFuzzer (scripts/fuzz.sh)
    lintian appstream desktop-file-utils librsvg2-bin   # scripts/check_package.sh
)

windows_packages=(
    g++-mingw-w64-x86-64-posix        # cmake --preset windows (cmake/mingw-w64.cmake)
    wine64                            # tests/wine/run_wine_tests.sh, through scripts/wine.sh only
    python3                           # the ptys the Wine tests make; the icon (scripts/make_ico.py)
    xvfb openbox xdotool x11-utils    # tests/wine/run_window_tests.sh: a display, a window manager, keys and clicks
    python3-xlib                      # bench/wine_first_paint.py: watching for the first paint
    imagemagick                       # the windows' pictures (run_window_tests.sh, bench/wine_first_paint.sh)
    wixl msitools unzip               # cpack --preset windows: the MSI; tests/wine/run_package_tests.sh
)

tests=OFF
case "${1-}" in
    "") ;;
    --tests) packages+=("${test_packages[@]}"); tests=ON ;;
    --windows) packages+=("${windows_packages[@]}") ;;
    *) echo "usage: scripts/setup.sh [--tests | --windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

# Without --tests, neither the tests nor the benchmarks are built: the
# programs alone are what the quick start needs. --windows keeps what an
# existing build holds (after --tests, the tests stay): the Wine tests need
# only the model, which builds either way.
bench=OFF
[ $tests = ON ] && bench=AUTO
if [ "${1-}" = --windows ] && [ -f build/CMakeCache.txt ]; then
    # The preset would set its own values again.
    tests=$(sed -n 's/^POTPANEL_BUILD_TESTS:[A-Z]*=//p' build/CMakeCache.txt)
    bench=$(sed -n 's/^POTPANEL_BUILD_BENCH:[A-Z]*=//p' build/CMakeCache.txt)
fi
cmake --preset default -DPOTPANEL_BUILD_TESTS="${tests:-OFF}" -DPOTPANEL_BUILD_BENCH="${bench:-OFF}" >/dev/null
cmake --build --preset default
