#!/usr/bin/env bash
# Checks the two Debian packages that `cpack --preset deb` made, without
# installing them: lintian, what each holds and depends on (potctl no Qt),
# the desktop entries, the AppStream metadata, stripped binaries, then the
# unpacked programs run on the simulated bus and the unpacked completion
# offers potctl's words.
#
#   scripts/check_package.sh [FOLDER]    where the packages are; default: build
#
# Needs lintian, appstreamcli, desktop-file-validate and rsvg-convert
# (scripts/setup.sh --tests). Exits non-zero when any check fails.
#
# lintian finds no error and no warning. It keeps these infos:
#  - hardening-no-bindnow, hardening-no-fortify-functions: the binaries are
#    built with the project's own flags (the default preset), not Debian's
#    dpkg-buildflags;
#  - binary-has-unneeded-section .comment: CPack's strip removes symbols
#    and debug information, not the compiler's version note.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(potpanel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
folder=${1:-build}
declare -A deb=([potctl]=$folder/potctl_${version}_amd64.deb [potpanel]=$folder/potpanel_${version}_amd64.deb)
for p in potctl potpanel; do
    [ -f "${deb[$p]}" ] || { echo "package: ${deb[$p]} not found: run cpack --preset deb first" >&2; exit 1; }
done

failures=0 before=0
fail() { echo "package: FAILED: $*" >&2; failures=$((failures + 1)); }
# Ends a group of checks: "ok" when none of them failed.
pass() { ((failures == before)) && echo "package: ok: $*"; before=$failures; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A root=([potctl]=$scratch/potctl [potpanel]=$scratch/potpanel)
for p in potctl potpanel; do
    dpkg-deb -x "${deb[$p]}" "${root[$p]}"
done

# lintian: no error and no warning (it prints every tag it finds). A new
# warning is mended, or explained above and let through with --suppress-tags.
for p in potctl potpanel; do
    if lintian --fail-on error,warning "${deb[$p]}" 2>/dev/null; then
        pass "lintian on $p: no error, no warning"
    else
        fail "lintian found errors or warnings in $p (above)"
    fi
done

# What each package holds, and that potctl needs no Qt.
declare -A expected=(
    [potctl]="usr/bin/potctl usr/share/man/man1/potctl.1.gz usr/share/bash-completion/completions/potctl
              usr/lib/udev/rules.d/70-potpanel-ftdi.rules
              usr/share/doc/potctl/copyright usr/share/doc/potctl/changelog.gz"
    [potpanel]="usr/bin/potpanel6 usr/bin/potpanel4
                usr/share/applications/potpanel6.desktop usr/share/applications/potpanel4.desktop
                usr/share/icons/hicolor/16x16/apps/potpanel.png usr/share/icons/hicolor/32x32/apps/potpanel.png
                usr/share/icons/hicolor/48x48/apps/potpanel.png usr/share/icons/hicolor/scalable/apps/potpanel.svg
                usr/share/man/man1/potpanel6.1.gz usr/share/man/man1/potpanel4.1.gz
                usr/share/doc/potpanel/copyright usr/share/doc/potpanel/changelog.gz"
)
for p in potctl potpanel; do
    for f in ${expected[$p]}; do
        [ -f "${root[$p]}/$f" ] || fail "$p: $f is missing"
    done
    held=$(cd "${root[$p]}" && find . -type f | sed 's|^\./||' | sort)
    for f in $held; do
        case " $(echo ${expected[$p]}) " in *" $f "*) ;; *) [[ $f == usr/share/metainfo/* && $p == potpanel ]] || fail "$p holds $f, which belongs elsewhere" ;; esac
    done
done
metainfo=("${root[potpanel]}"/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "potpanel: no AppStream metadata in /usr/share/metainfo"
depends=$(dpkg-deb -f "${deb[potctl]}" Depends)
if grep -qi qt <<<"$depends"; then fail "potctl depends on Qt: $depends"; fi
if readelf -d "${root[potctl]}/usr/bin/potctl" | grep -i 'NEEDED.*qt'; then fail "usr/bin/potctl links Qt"; fi
# FTDI bit-bang: libftdi, and the udev rule that gives the chips to the
# seat's user (numbered before 73-seat-late applies the tag) and to the
# group plugdev (users with no seat: SSH, scripts, services).
grep -q 'libftdi1-2' <<<"$depends" || fail "potctl does not depend on libftdi1-2: $depends"
rule="${root[potctl]}/usr/lib/udev/rules.d/70-potpanel-ftdi.rules"
grep -q 'ATTR{idVendor}=="0403".*TAG+="uaccess"' "$rule" || fail "the FTDI udev rule does not tag 0403 devices uaccess"
grep -q 'ATTR{idVendor}=="0403".*GROUP="plugdev", MODE="0660"' "$rule" \
    || fail "the FTDI udev rule does not give 0403 devices to the group plugdev"
pass "contents, potctl without Qt, with libftdi and its udev rule"

# Stripped: no symbol table, no debug information.
for b in potpanel/potpanel6 potpanel/potpanel4 potctl/potctl; do
    if readelf -S "${root[${b%/*}]}/usr/bin/${b#*/}" | grep -qE '\.symtab|\.debug_'; then
        fail "usr/bin/${b#*/} is not stripped"
    fi
done
pass "binaries stripped"

# Desktop entries, AppStream, icon.
for d in "${root[potpanel]}"/usr/share/applications/*.desktop; do
    desktop-file-validate "$d" || fail "desktop-file-validate: $(basename "$d")"
    icon=$(sed -n 's/^Icon=//p' "$d")
    [ -f "${root[potpanel]}/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$(basename "$d"): no icon $icon"
done
appstreamcli validate "${metainfo[0]}" || fail "appstreamcli validate"
for id in $(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "${metainfo[0]}"); do
    [ -f "${root[potpanel]}/usr/share/applications/$id" ] || fail "AppStream launches $id, which the package lacks"
done
grep -q '<summary xml:lang="fr">' "${metainfo[0]}" || fail "AppStream: no French summary"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "${metainfo[0]}" | head -n1)
[ "$release" = "$version" ] || fail "AppStream's latest release is $release, the program's version $version"
for p in potctl potpanel; do
    changed=$(zcat "${root[$p]}/usr/share/doc/$p/changelog.gz" | sed -n '1s/^potpanel (\([^)]*\)).*/\1/p')
    [ "$changed" = "$version" ] || fail "$p: changelog's latest entry is $changed, the program's version $version"
done
rsvg-convert -w 256 -h 256 "${root[potpanel]}/usr/share/icons/hicolor/scalable/apps/potpanel.svg" -o "$scratch/icon.png" \
    || fail "the scalable icon does not render"
pass "desktop entries, AppStream metadata, icon"

# Man pages: one per program, with its name and synopsis, its options,
# environment and exit status each a section of its own, and each of
# potctl's lists of the commands an option goes with a paragraph of its own.
for b in potpanel/potpanel6 potpanel/potpanel4 potctl/potctl; do
    page=$(zcat "${root[${b%/*}]}/usr/share/man/man1/${b#*/}.1.gz")
    b=${b#*/}
    grep -q "^\.TH \"\?${b^^}\"\? \"\?1" <<<"$page" && grep -q '^\.SH SYNOPSIS' <<<"$page" \
        || fail "man page of $b"
    for section in OPTIONS ENVIRONMENT '"EXIT STATUS"'; do
        grep -qx "\.SH $section" <<<"$page" || fail "man page of $b: no $section section"
    done
    sed -n '/^\.SH ENVIRONMENT/,/^\.SH/p' <<<"$page" | grep -q 'POTPANEL_TRACE' && \
        sed -n '/^\.SH ENVIRONMENT/,/^\.SH/p' <<<"$page" | grep -q 'sim' \
        || fail "man page of $b: the ENVIRONMENT section misses POTPANEL_TRACE or where the sim: items are"
    [ "$b" != potctl ] || [ "$(grep -c '^Commands: .*\.$' <<<"$page")" -ge 10 ] \
        || fail "man page of potctl: the options' lists of commands are not paragraphs of their own"
    sed -n '/^\.SH "SEE ALSO"/,$p' <<<"$page" | grep -q "^\.BR $b " && fail "man page of $b: SEE ALSO names the page itself"
    grep -q 'maps to, now' <<<"$page" && fail "man page of $b: shows where the build machine's ports mapped"
done
pass "man pages"

# The unpacked programs, on the simulated bus, with a settings folder of
# their own.
export POTPANEL_COM=sim XDG_CONFIG_HOME=$scratch/config
unset POTPANEL_TRACE
out=$("${root[potctl]}/usr/bin/potctl" set 1 127 255) || fail "unpacked potctl set: exit $?"
[ "$out" = $'1\n127\n255' ] || fail "unpacked potctl set printed: $out"
for b in potpanel/potpanel6 potpanel/potpanel4 potctl/potctl; do
    [ "$("${root[${b%/*}]}/usr/bin/${b#*/}" --version)" = "${b#*/} $version" ] || fail "unpacked ${b#*/} --version"
done
pass "unpacked programs run on sim"

# The completion, sourced from the package, with the unpacked potctl first
# in PATH. complete_words WORD... sets COMP_WORDS and COMP_CWORD as bash does and
# prints COMPREPLY; with COMP_LINE exported, the function gets that too.
complete_words() {
    PATH="${root[potctl]}/usr/bin:$PATH" bash -c '
        source "$1"
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        [ -n "${COMP_LINE-}" ] && COMP_POINT=${#COMP_LINE}
        _potctl
        printf "%s\n" "${COMPREPLY[@]}"' bash "${root[potctl]}/usr/share/bash-completion/completions/potctl" "$@"
}
[ "$(complete_words potctl se)" = set ] || fail "completion of 'potctl se': $(complete_words potctl se)"
[ "$(complete_words potctl map '' | sort | tr '\n' ' ')" = "1 2 3 4 5 6 " ] || fail "completion of 'potctl map '"
[ "$(COMP_LINE='potctl --device sim:ab' complete_words potctl --device sim : ab)" = absent ] \
    || fail "completion of 'potctl --device sim:ab'"
[ "$(complete_words potctl --invert '' | sort | tr '\n' ' ')" = "cts dtr none rts txd " ] \
    || fail "completion of 'potctl --invert '"
[ "$(complete_words potctl --invert dtr,c)" = dtr,cts ] || fail "completion of 'potctl --invert dtr,c'"
offered=$(complete_words potctl detect -- | sort | tr '\n' ' ')
[ "$offered" = "--build --device --help --invert --pins --port --read-delay --save --version " ] \
    || fail "completion of 'potctl detect --' offers $offered"
offered=$(complete_words potctl set - | LC_ALL=C sort | tr '\n' ' ')
[ "$offered" = "--build --device --help --hold --invert --pins --port --pot --read-delay --version -V -a -b -d -h -p -w " ] \
    || fail "completion of 'potctl set -' offers $offered"
for console in $(cat /sys/class/tty/console/active 2>/dev/null); do
    if complete_words potctl --device /dev/ | grep -qx "/dev/$console"; then
        fail "completion offers the console /dev/$console as a device"
    fi
done
pass "completion"

if ((failures)); then
    echo "package: $failures check(s) failed" >&2
    exit 1
fi
echo "package: every check passed (${deb[potctl]}, ${deb[potpanel]})"
