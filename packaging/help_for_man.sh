#!/bin/sh
# help2man's view of a program: help_for_man.sh PROGRAM --help|--version.
# Runs PROGRAM in a plain environment (no POTPANEL_* variable, no saved
# map), so that the page describes the rule, not the machine that built it:
# the help's picture of where each port maps to now is left out. It turns a
# usage block of the form
#     Usage: potctl [OPTION]... set VALUE...   write each VALUE, read it back
#            potctl [OPTION]... get            read both wipers
# into the "Usage: / or:" lines help2man reads as the synopsis, followed by
# a "Commands:" list of what each line does. An option's list of the
# commands that take it ("(set and check)", a line of its own under the
# option's text) becomes a paragraph of its own, "Commands: set and check.",
# and "Exit status:" a section of its own, EXIT STATUS, as help2man makes
# OPTIONS, ENVIRONMENT and EXAMPLES from "Options:", "Environment:" and
# "Examples:".
set -eu
program=$1
shift
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
run() {
    set -- $(env | sed -n 's/^\(POTPANEL_[A-Za-z0-9_]*\)=.*/-u \1/p') XDG_CONFIG_HOME="$config" LC_ALL=C.UTF-8 "$program" "$@"
    env "$@"
}
[ "$*" = --help ] || { run "$@"; exit; }
run --help | awk '
function flush(   i, cmd) {
    print "Usage: " syn[1]
    for (i = 2; i <= n; ++i) print "  or:  " syn[i]
    if (!described) return
    print ""
    print "Commands:"
    for (i = 1; i <= n; ++i) {
        cmd = syn[i]
        sub(/^[^ ]+ +(\[OPTION\]\.\.\. +)?/, "", cmd)
        printf "  %-22s  %s\n", cmd, desc[i]
    }
}
function add(line) {
    if (match(line, /   */)) {
        syn[++n] = substr(line, 1, RSTART - 1)
        desc[n] = substr(line, RSTART + RLENGTH)
        described = 1
    } else {
        syn[++n] = line
        desc[n] = ""
    }
}
!done && /^Usage: / { sub(/^Usage: +/, ""); inside = 1; add($0); next }
/^Each port maps to, now:/ { skipping = 1; next }
skipping && /^[ \t]/ { next }
skipping { skipping = 0; if ($0 == "") next }
inside && /^[ \t]+[^ \t]/ { sub(/^[ \t]+/, ""); add($0); next }
inside { flush(); inside = 0; done = 1 }
/^Options:$/ { options = 1 }
/^$/ { options = 0 }
options && /^                      \([a-z]+((, | and )[a-z]+)*\)$/ {
    sub(/^ +\(/, ""); sub(/\)$/, "")
    print ""
    printf "%22sCommands: %s.\n", "", $0
    next
}
/^Exit status:$/ { print "*Exit status*"; next }
{ print }
END { if (inside) flush() }
'
