#!/bin/sh
# usage: test_manpages.sh PAGE.1...  Renders each page as man(1) shows it and fails on a
# formatter warning, a header that is not its installed name (client.1 is installed as
# ipcchat-client.1), a NAME that does not give the installed and the build tree's name, or a
# missing NAME, SYNOPSIS, DESCRIPTION or EXIT STATUS. Without man and groff it skips (status 77), unless CHAT_CI=1.

if command -v man >/dev/null 2>&1; then
    tool=man
elif command -v groff >/dev/null 2>&1; then
    tool=groff
elif [ "${CHAT_CI:-}" = 1 ]; then
    echo "neither man nor groff is installed (Debian: man-db, groff-base); CHAT_CI=1 needs them" >&2
    exit 1
else
    echo "skipped: neither man nor groff is installed (Debian: man-db, groff-base)"
    exit 77
fi
echo "rendering with $tool"

# The same text on every machine: 80 columns, UTF-8, no pager.
export LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat
unset MAN_KEEP_FORMATTING LANGUAGE

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Renders page $1 into $work/text (plain text) and $work/warnings.
render() {
    if [ "$tool" = man ]; then
        man --warnings=w -l "$1" >"$work/text" 2>"$work/warnings"
    else
        groff -man -Tutf8 -ww -P-cbou "$1" >"$work/text" 2>"$work/warnings"
    fi
}

failed=0
fail() {
    echo "$page: $*" >&2
    failed=1
}

for page in "$@"; do
    if [ ! -f "$page" ]; then
        fail "missing"
        continue
    fi
    render "$page" || fail "$tool ended with status $?"
    if [ -s "$work/warnings" ]; then
        fail "warnings:"
        cat "$work/warnings" >&2
    fi
    # The header names the page as it is installed: client.1 is IPCCHAT-CLIENT(1).
    name=$(basename "$page" .1)
    title=$(echo "ipcchat-$name" | tr '[:lower:]' '[:upper:]')
    grep -q "^$title(1) " "$work/text" || fail "no header $title(1)"
    # NAME gives both names, the installed one first.
    sed -n '/^NAME$/{n;p;}' "$work/text" | grep -q "^ *ipcchat-$name, $name - " ||
        fail "NAME does not start with \"ipcchat-$name, $name - \""
    for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS'; do
        grep -qx "$section" "$work/text" || fail "no section $section"
    done
done
exit "$failed"
