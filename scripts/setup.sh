#!/usr/bin/env bash
# Installs what potpanel needs on Debian 12 (through sudo when not root),
# then configures and builds it with the default preset.
#
#   scripts/setup.sh           what it takes to build, run and package the
#                              programs (cpack --preset deb)
#   scripts/setup.sh --tests   that, and what only the tests, the benchmarks,
#                              the fuzzing and the package checks use
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev   # Qt 6 Widgets, Test, Serial Port
    fonts-liberation                  # metric-compatible "Arial"
    qt6-translations-l10n             # Qt's own texts in French (qtbase_fr.qm)
    help2man dpkg-dev                 # the package: man pages, dependencies
)
test_packages=(
    libbenchmark-dev                  # bench/
    xvfb python3-xlib                 # bench/window_lag.py: a display, key presses and pings
    sigrok-cli                        # independent two-wire decoder for the tests
    clang libclang-rt-14-dev          # fuzz/: clang and its libFuzzer (scripts/fuzz.sh)
    lintian appstream desktop-file-utils librsvg2-bin   # scripts/check_package.sh
)

case "${1-}" in
    "") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    *) echo "usage: scripts/setup.sh [--tests]" >&2; exit 2 ;;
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

cmake --preset default >/dev/null
cmake --build --preset default
