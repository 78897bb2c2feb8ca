#!/bin/sh
# usage: test_failure_lines.sh PAGE.1 SOURCE... [-- OTHER_LINE...]
# Each string literal of the sources, unless an OTHER_LINE, is a line that the
# page's EXIT STATUS quotes, and each it quotes is a literal (docs/tests.md).

if [ $# -lt 2 ]; then
    echo "usage: test_failure_lines.sh PAGE.1 SOURCE... [-- OTHER_LINE...]" >&2
    exit 2
fi
page=$1
shift

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
    echo "$*" >&2
    failed=1
}

[ -f "$page" ] || fail "$page: no such page"
: >"$work/sources"
: >"$work/other"
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    if [ -f "$1" ]; then
        echo "$1" >>"$work/sources"
    else
        fail "$1: no such source (listed for $page)"
    fi
    shift
done
[ "${1:-}" = -- ] && shift
for line in "$@"; do
    printf '%s\n' "$line" >>"$work/other"
done
[ "$failed" -eq 0 ] || exit 1

# Every string literal of the sources, one line of output per printed line:
# FILE:LINE, the line as compared, the line as written.
# shellcheck disable=SC2046
awk '
function conversions(text) {
    gsub(/%[-#0 +]*[0-9*]*(\.[0-9*]+)?(hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp]/, "<>", text)
    return text
}
function flush(   rest, n, parts, i, t) {
    if (!have) return
    have = 0
    rest = cur
    sub(/\n$/, "", rest)
    # A usage text: several lines, the first "usage: ...".
    if (rest ~ /^usage: / && index(rest, "\n") > 0) return
    n = split(rest, parts, "\n")
    for (i = 1; i <= n; i++) {
        t = parts[i]
        gsub(/^[ \t]+|[ \t]+$/, "", t)
        # A piece of punctuation ("[", "]: ") is part of a line, never one.
        if (t ~ /[[:alnum:]]/) print where "\t" conversions(t) "\t" t
    }
}
FNR == 1 { flush(); comment = 0 }
{
    text = $0
    n = length(text)
    if (!comment && text ~ /^[ \t]*#/) { flush(); next }  # #include "file.h"
    i = 1
    while (i <= n) {
        c = substr(text, i, 1)
        if (comment) {
            if (substr(text, i, 2) == "*/") { comment = 0; i += 2 } else i++
            continue
        }
        if (substr(text, i, 2) == "//") break
        if (substr(text, i, 2) == "/*") { comment = 1; i += 2; continue }
        if (c == "\"") {
            j = i + 1
            s = ""
            while (j <= n) {
                d = substr(text, j, 1)
                if (d == "\\") {
                    e = substr(text, j + 1, 1)
                    if (e == "n") s = s "\n"; else if (e == "t") s = s " "; else s = s e
                    j += 2
                    continue
                }
                if (d == "\"") break
                s = s d
                j++
            }
            # The name of a pause point is no output.
            if (substr(text, 1, i - 1) ~ /PausePoint\([ \t]*$/) { i = j + 1; continue }
            if (!have) { have = 1; cur = ""; where = FILENAME ":" FNR }
            cur = cur s
            i = j + 1
            continue
        }
        if (c == "'\''") {
            j = i + 1
            while (j <= n) {
                d = substr(text, j, 1)
                if (d == "\\") { j += 2; continue }
                if (d == "'\''") break
                j++
            }
            flush()
            i = j + 1
            continue
        }
        if (c == " " || c == "\t") { i++; continue }
        flush()
        i++
    }
}
END { flush() }
' $(cat "$work/sources") >"$work/literals"

# The lines that the page quotes in EXIT STATUS: PAGE:LINE, the line as compared, as written.
awk '
/^\.SH/ { section = $0; sub(/^\.SH[ \t]+/, "", section); gsub(/"/, "", section); next }
section != "EXIT STATUS" || /^\.\\"/ { next }
{
    text = $0
    gsub(/\\fI[^\\]*\\f[PR]/, "<>", text)
    gsub(/\\f[BIRP]/, "", text)
    gsub(/\\-/, "-", text)
    gsub(/\\\(dq/, "\"", text)
    gsub(/\\&/, "", text)
    gsub(/\\ /, " ", text)
    gsub(/\\e/, "\\", text)
    if (gsub(/"/, "\"", text) % 2 != 0) {
        print FILENAME ":" FNR "\t\tunbalanced quotes: " $0
        next
    }
    while (match(text, /"[^"]*"/)) {
        quoted = substr(text, RSTART + 1, RLENGTH - 2)
        text = substr(text, RSTART + RLENGTH)
        shown = quoted
        gsub(/^[ \t]+|[ \t]+$/, "", quoted)
        if (quoted != "") print FILENAME ":" FNR "\t" quoted "\t" shown
    }
}
' "$page" >"$work/listed"

if grep -q '	unbalanced quotes: ' "$work/listed"; then
    grep '	unbalanced quotes: ' "$work/listed" | cut -f1,3 >&2
    exit 1
fi

# Each disagreement, one line each, and the count at the end.
awk -F '\t' -v page="$page" '
FILENAME == ARGV[1] { other[$0] = 1; next }
FILENAME == ARGV[2] { listed[$2] = 1; next }
{
    printed[$2] = 1
    if ($2 in other) { other_seen[$2] = 1; next }
    if ($3 in other) { other_seen[$3] = 1; next }
    matched = 0
    for (line in other) {
        if (line ~ /\*$/ && index($3, substr(line, 1, length(line) - 1)) == 1) { other_seen[line] = 1; matched = 1 }
    }
    if (matched) next
    if (!($2 in listed)) {
        print $1 ": \"" $3 "\" is not in EXIT STATUS of " page \
              " (list it there if the program prints it on failure, else among the test'\''s" \
              " other lines in tests/CMakeLists.txt)"
        bad++
    }
}
END {
    while ((getline row < ARGV[2]) > 0) {
        split(row, field, "\t")
        if (!(field[2] in printed)) {
            print field[1] ": EXIT STATUS lists \"" field[3] "\", which none of the sources prints"
            bad++
        }
    }
    for (line in other) {
        if (!(line in other_seen)) {
            print page ": \"" line "\" is among the other lines, but none of the sources has it"
            bad++
        }
    }
    exit bad > 0
}
' "$work/other" "$work/listed" "$work/literals" >&2 || failed=1

if [ "$failed" -eq 0 ]; then
    echo "$page: $(cut -f2 "$work/listed" | sort -u | wc -l) lines in EXIT STATUS, all printed by $(tr '\n' ' ' <"$work/sources")"
fi
exit "$failed"
