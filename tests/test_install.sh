#!/bin/sh
# usage: test_install.sh CMAKE BUILD_DIR MAN_SOURCE_DIR BINDIR MANDIR
# Installs the build tree into a fresh prefix and checks that exactly the five programs and
# their five pages land there, each under the chat's name (ipcchat-server for the build
# tree's server, and no bare server, client or launcher), each program's usage naming it
# by its installed name, each page the source's.

cmake=$1
build=$2
man_source=$3
bindir=$4
mandir=$5
programs="server client queuetalk launcher forkdemo"

prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT

if ! log=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
    echo "$log" >&2
    echo "cmake --install failed" >&2
    exit 1
fi

failed=0
fail() {
    echo "$*" >&2
    failed=1
}

# Every file, link or empty directory installed, against what should be there.
expected=$(for p in $programs; do
    echo "$bindir/ipcchat-$p"
    echo "$mandir/man1/ipcchat-$p.1"
done | sort)
installed=$(cd "$prefix" && find . ! -type d -o -type d -empty | sed 's|^\./||' | sort)
if [ "$installed" != "$expected" ]; then
    fail "installed:
$installed
expected:
$expected"
fi

for p in $programs; do
    # The usage names the program as it is called: by its installed name.
    program=$prefix/$bindir/ipcchat-$p
    if [ -x "$program" ] && [ -f "$program" ]; then
        usage=$("$program" --help | head -n 1)
        case $usage in
            "usage: ipcchat-$p" | "usage: ipcchat-$p "*) ;;
            *) fail "$bindir/ipcchat-$p --help shows \"$usage\"" ;;
        esac
    else
        fail "$bindir/ipcchat-$p is not an executable file"
    fi
    page=$prefix/$mandir/man1/ipcchat-$p.1
    cmp -s "$page" "$man_source/$p.1" || fail "$mandir/man1/ipcchat-$p.1 differs from $man_source/$p.1 or is missing"
done
exit "$failed"
