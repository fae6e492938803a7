#!/usr/bin/env bash
# The Windows package (cpack --preset windows): the ZIP's contents, then the
# MSI installed and removed under Wine (msiexec by name through
# scripts/wine.sh, as the README shows it, in the prefix
# build-windows/wine-prefix or $POTPANEL_WINE_PREFIX), with HOME a folder of
# its own: Wine's menu builder must write no launcher into it.
#
#   tests/wine/run_package_tests.sh
#
# Makes the package (cpack --preset windows) first. Prints
# "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
. "$(dirname "$0")/common.sh"

[ -f build-windows/build.ninja ] || cmake --preset windows >/dev/null || die "cannot configure build-windows/"
cmake --build --preset windows >/dev/null || die "the Windows build fails"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
zip=build-windows/potpanel-$version-win64.zip
msi=build-windows/potpanel-$version-win64.msi
cpack --preset windows >/dev/null || die "cpack --preset windows fails"
for variable in $(compgen -v POTPANEL_); do
    [ "$variable" = POTPANEL_WINE_PREFIX ] || unset "$variable"
done
if [ ! -d "$POTPANEL_WINE_PREFIX" ]; then
    "$wine" --make-prefix "$POTPANEL_WINE_PREFIX" >/dev/null 2>&1 || die "the Wine prefix could not be made"
fi
work=$(mktemp -d /tmp/potpanel-package-tests.XXXXXX)
trap '"$wine" --stop-server >/dev/null 2>&1; rm -rf "$work"' EXIT
"$wine" --start-server || die "the wineserver did not start"

system32="$POTPANEL_WINE_PREFIX/drive_c/windows/system32"
installed="$POTPANEL_WINE_PREFIX/drive_c/Program Files/potpanel"
# The Start menu's potpanel folder: the all-users one, where Windows puts a
# per-machine package's shortcuts, or the user's, where Wine does.
menus=("$POTPANEL_WINE_PREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/potpanel")
for user in "$POTPANEL_WINE_PREFIX"/drive_c/users/*/AppData; do
    menus+=("$user/Roaming/Microsoft/Windows/Start Menu/Programs/potpanel")
done
windows_msi="Z:$root/$msi"
windows_msi=${windows_msi//\//\\}
files="LICENSE.txt README.txt potctl.exe potpanel4.exe potpanel6.exe"

unzip -q "$zip" -d "$work/zip"
check "the ZIP: the three programs, the Windows user's guide README.txt and the licence in potpanel-$version-win64/" "$(
    [ "$(cd "$work/zip" && find . -type f | sort | tr '\n' ' ')" = \
      "$(for f in $files; do echo "./potpanel-$version-win64/$f"; done | sort | tr '\n' ' ')" ] \
        || echo "holds: $(cd "$work/zip" && find . -type f | tr '\n' ' ')")"

check "the guide in the ZIP is the Windows user's guide, not the build's README" "$(
    cmp -s "$work/zip/potpanel-$version-win64/README.txt" packaging/windows/README.txt || echo "README.txt differs"
    grep -q 'Device Manager' "$work/zip/potpanel-$version-win64/README.txt" || echo "no Device Manager in it")"

# The install's home: where the menu builder would write launchers.
home="$work/home"
mkdir -p "$home"
# A package left installed by an earlier run goes first.
HOME="$home" "$wine" -- msiexec /x "$windows_msi" /qn </dev/null >/dev/null 2>&1
status=0
HOME="$home" "$wine" -- msiexec /i "$windows_msi" /qn </dev/null >"$work/out" 2>&1 || status=$?
check "msiexec /i: the MSI installs" "$([ $status -eq 0 ] || echo "status $status: $(cat "$work/out")")"
check "installed: nothing written into the home's desktop menus (no launcher that starts Wine outside wine.sh)" "$(
    for d in .local/share/applications .config/menus .local/share/desktop-directories .local/share/icons; do
        [ ! -e "$home/$d" ] || echo "left: $d: $(find "$home/$d" | head -5 | tr '\n' ' ')"
    done)"
check "installed: the ZIP's files, the same, in Program Files\\potpanel" "$(
    [ "$(ls "$installed" 2>/dev/null | tr '\n' ' ')" = "$files " ] || echo "holds: $(ls "$installed" 2>&1 | tr '\n' ' ')"
    for f in $files; do cmp -s "$installed/$f" "$work/zip/potpanel-$version-win64/$f" || echo "$f differs"; done)"
check "installed: a Start-menu shortcut for each window" "$(
    for b in 6 4; do
        found=0
        for menu in "${menus[@]}"; do
            grep -qa "potpanel$b.exe" "$menu/potpanel$b.lnk" 2>/dev/null && found=1
        done
        ((found)) || echo "no shortcut potpanel$b.lnk to potpanel$b.exe in ${menus[*]}"
    done)"
out=$("$wine" -- "$installed/potctl.exe" --version </dev/null 2>&1)
check "installed: potctl.exe runs from there" "$(grep -q "^potctl $version" <<<"${out//$'\r'/}" || echo "printed: $out")"
status=0
out=$(POTPANEL_COM=sim "$wine" -- "$installed/potpanel6.exe" </dev/null 2>&1) || status=$?
check "installed: a window without a display says so on stderr and exits 1" "$(
    [ $status -eq 1 ] && grep -q '^potpanel6: needs a graphical session' <<<"${out//$'\r'/}" \
        || echo "status $status, printed: $out")"

status=0
HOME="$home" "$wine" -- msiexec /x "$windows_msi" /qn </dev/null >"$work/out" 2>&1 || status=$?
check "msiexec /x: the MSI removes" "$([ $status -eq 0 ] || echo "status $status: $(cat "$work/out")")"
check "removed: no file, folder or shortcut of it left, nor its registry key" "$(
    [ ! -e "$installed" ] || echo "left: $installed $(ls "$installed")"
    for menu in "${menus[@]}"; do [ ! -e "$menu" ] || echo "left: $menu"; done
    ! "$wine" -- "$system32/reg.exe" query 'HKLM\Software\potpanel\Installer' </dev/null >/dev/null 2>&1 \
        || echo "left: HKLM\\Software\\potpanel\\Installer")"

echo "$passed passed, $failed failed"
((failed == 0))
