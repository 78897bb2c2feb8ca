#!/bin/sh
# usage: test_build_without_gtest.sh CMAKE SOURCE_DIR CXX_COMPILER C_COMPILER
# Configures a scratch build of the source tree as a machine without GoogleTest would
# (CMAKE_DISABLE_FIND_PACKAGE_GTest) and builds the five programs: the configure step must say
# in one line that the tests are left out and why, and each program must build and run. With
# CHAT_CI=1 (CI, which needs the tests) the same configure must fail, saying why.

cmake=$1
source=$2
cxx=$3
cc=$4
programs="server client queuetalk launcher forkdemo"

build=$(mktemp -d) || exit 1
trap 'rm -rf "$build"' EXIT

# CHAT_CI=1 asks for GoogleTest: this build does without it on purpose.
if ! log=$("$cmake" -E env --unset=CHAT_CI "$cmake" -S "$source" -B "$build" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" 2>&1); then
    echo "$log" >&2
    echo "configure without GoogleTest failed" >&2
    exit 1
fi
left_out=$(echo "$log" | grep -c '^-- Tests and benchmarks left out: .*GoogleTest')
if [ "$left_out" -ne 1 ]; then
    echo "$log" >&2
    echo "configure did not say once that the tests were left out for want of GoogleTest" >&2
    exit 1
fi
echo "$log" | grep '^-- Tests and benchmarks left out: '

# Under CHAT_CI=1 the same configure fails, saying why.
if log=$("$cmake" -E env CHAT_CI=1 "$cmake" -S "$source" -B "$build/ci" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" 2>&1); then
    echo "$log" >&2
    echo "with CHAT_CI=1, configure without GoogleTest succeeded" >&2
    exit 1
fi
if ! echo "$log" | grep -q 'CHAT_CI=1 runs the tests, and GoogleTest is missing (Debian: libgtest-dev)$'; then
    echo "$log" >&2
    echo "with CHAT_CI=1, configure without GoogleTest failed without saying why" >&2
    exit 1
fi
echo "with CHAT_CI=1: $(echo "$log" | grep 'CHAT_CI=1 runs the tests' | sed 's/^ *//')"

# shellcheck disable=SC2086
if ! log=$("$cmake" --build "$build" -j 2 --target $programs 2>&1); then
    echo "$log" >&2
    echo "the five programs did not build without GoogleTest" >&2
    exit 1
fi
failed=0
for p in $programs; do
    usage=$("$build/$p" --help 2>&1 | head -n 1)
    case $usage in
        "usage: $p" | "usage: $p "*) echo "$p built: $usage" ;;
        *) echo "$p: --help shows \"$usage\"" >&2; failed=1 ;;
    esac
done
# No test was configured: the build tree has no tests directory.
if [ -e "$build/tests" ]; then
    echo "the build without GoogleTest configured the tests" >&2
    failed=1
fi
exit "$failed"
