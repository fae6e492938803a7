#!/usr/bin/env bash
# Installs what potpanel needs on Debian 12 (through sudo when not root),
# then configures and builds it with the default preset.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev   # Qt 6 Widgets, Test, Serial Port
    libbenchmark-dev                  # bench/
    fonts-liberation                  # metric-compatible "Arial"
    sigrok-cli                        # independent two-wire decoder for the tests
    clang libclang-rt-14-dev          # fuzz/: clang and its libFuzzer (scripts/fuzz.sh)
)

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
