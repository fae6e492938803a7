#!/usr/bin/env bash
# Compiles the windows' sources (panel/, window/ and the windows' mains in app/) for
# Windows with MinGW, syntax only, against this machine's Qt headers: the
# windows need Qt 6 for Windows, which cannot be had here, so this is all
# that catches a Windows code path of theirs, or a core header's, that no
# longer compiles beside Qt. The core and potctl build for Windows for real
# (cmake --preset windows) and run under Wine (tests/wine/run_wine_tests.sh).
# Needs g++-mingw-w64-x86-64-posix (scripts/setup.sh --windows).
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=x86_64-w64-mingw32-g++-posix
q=$(dirname "$(find /usr/include -path '*qt6/QtCore/qglobal.h' -print -quit)")/..
status=0
for f in panel/*.cpp window/*.cpp app/window_main.cpp app/potpanel6.cpp app/potpanel4.cpp; do
    if ! "$cxx" -std=c++20 -fsyntax-only -Wno-attributes -Icore/sim -Icore/lines -Icore/ports -Icore/bus -Icore/chip -Ipanel -Iwindow -Iapp -DPOTPANEL_VERSION=\"0\" \
        -I"$q" -I"$q/QtCore" -I"$q/QtGui" -I"$q/QtWidgets" "$f"; then
        echo "windows: $f does not compile" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "windows: every window source compiles"
exit $status
