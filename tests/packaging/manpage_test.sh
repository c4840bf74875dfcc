#!/bin/bash
# Checks the manual page: groff formats it without a single warning, man
# renders it as UTF-8 without one, lexgrog reads its NAME line, and its title
# line carries the version being built.
# Usage: manpage_test.sh PATH/TO/norvask.1 VERSION
set -u
page=${1:?usage: manpage_test.sh PAGE VERSION}
version=${2:?usage: manpage_test.sh PAGE VERSION}
status=0

warnings=$(groff -man -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
    printf 'FAIL: groff warns about %s:\n%s\n' "$page" "$warnings" >&2
    status=1
fi
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [[ -n $warnings ]]; then
        printf 'FAIL: man warns about %s:\n%s\n' "$page" "$warnings" >&2
        status=1
    fi
fi
# The NAME line as man -k and whatis read it.
if command -v lexgrog >/dev/null; then
    name=$(lexgrog "$page" 2>&1)
    if [[ $name != *'"norvask - '* ]]; then
        echo "FAIL: lexgrog reads no NAME line of norvask in $page: [$name]" >&2
        status=1
    fi
fi
title=$(grep -m1 '^\.TH ' "$page")
if [[ $title != *"\"norvask $version\""* ]]; then
    echo "FAIL: title line [$title] does not name norvask $version" >&2
    status=1
fi
exit $status
