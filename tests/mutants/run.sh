#!/usr/bin/env bash
# Applies each mutant (tests/mutants/*.patch) to a copy of the tree, builds it
# and runs its Caught-by tests, then the suite; fails unless each is caught by
# them, and they pass again once the mutant is taken out (docs/tests.md,
# Mutants). usage: run.sh SOURCE_DIR WORK_DIR [CMAKE [CTEST]]
set -uo pipefail

src=$(cd "${1:?usage: run.sh SOURCE_DIR WORK_DIR [CMAKE [CTEST]]}" && pwd)
work=${2:?usage: run.sh SOURCE_DIR WORK_DIR [CMAKE [CTEST]]}
cmake_cmd=${3:-cmake}
ctest_cmd=${4:-ctest}
build_jobs=${MUTANTS_BUILD_JOBS:-$(nproc)}
test_jobs=${MUTANTS_TEST_JOBS:-8}
only=${MUTANTS_ONLY:-}
mkdir -p "$work" && work=$(cd "$work" && pwd)
copy=$work/src
build=$work/build
logs=$work/logs
# The inner builds are not jobs of an outer make.
unset MAKEFLAGS MAKELEVEL MFLAGS

die() {
    echo "mutants: $*" >&2
    exit 1
}

# The files of the tree: in a checkout the tracked ones and the new ones not
# ignored, else every file outside the build directories. Paths relative to
# src, one a line.
tree_files() {
    if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1 &&
        [ "$(git -C "$src" rev-parse --show-toplevel)" = "$src" ]; then
        git -C "$src" ls-files --cached --others --exclude-standard
    else
        (cd "$src" && find . -path './build*' -prune -o -path './.git' -prune -o -type f -print | sed 's|^\./||')
    fi
}

# The copy follows the tree: a file is copied only when it differs, so that
# the files that did not change keep their times and the build stays
# incremental (a file left mutated by an interrupted run differs, and is
# copied and rebuilt).
sync_copy() {
    local list=$work/files f
    tree_files | LC_ALL=C sort >"$list" || die "cannot list the files of $src"
    mkdir -p "$copy"
    while IFS= read -r f; do
        [ -f "$src/$f" ] || continue
        if ! cmp -s "$src/$f" "$copy/$f"; then
            mkdir -p "$copy/$(dirname "$f")"
            cp "$src/$f" "$copy/$f" || die "cannot copy $f"
        fi
    done <"$list"
    # Files that the tree no longer has.
    (cd "$copy" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | LC_ALL=C comm -23 - "$list" |
        while IFS= read -r f; do rm -f "$copy/$f"; done
}

# The files a patch edits, adds or deletes (its "--- a/..." and "+++ b/..."
# lines), one a line; git quotes none of them unless it has unusual bytes.
patched_files() {
    sed -n -e 's|^--- a/\(.*\)$|\1|p' -e 's|^+++ b/\(.*\)$|\1|p' "$1" | sed 's/\t$//' | LC_ALL=C sort -u
}

# Gives the files a patch edited their content from the tree again (a file it
# deleted comes back, one it added goes). Copied anew, they are newer than what
# was built from the mutant: make rebuilds them.
restore() {
    local f
    while IFS= read -r f; do
        if [ -f "$src/$f" ]; then
            mkdir -p "$copy/$(dirname "$f")" && cp "$src/$f" "$copy/$f"
        else
            rm -f "$copy/$f"
        fi || die "cannot restore $f from $1"
    done < <(patched_files "$1")
}

build_copy() {
    "$cmake_cmd" --build "$build" -j "$build_jobs" >"$1" 2>&1
}

# Runs ctest with the given selection into log $1; prints the first failing
# test ("NAME" or "NAME (Timeout)"), or nothing when all passed. Returns 2 when
# ctest failed without naming a failing test (no test selected, or ctest
# itself failed). --stop-on-failure: one failing test is all a mutant needs.
run_tests() {
    local log=$1
    shift
    if (cd "$build" && "$ctest_cmd" -j "$test_jobs" --no-tests=error --stop-on-failure --output-on-failure "$@") >"$log" 2>&1; then
        return 0
    fi
    local first
    # A line is "NUMBER - NAME (Failed)", or with "  # GetParam() = ..."
    # between for a case of a table: the status is the last parenthesis.
    first=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9][0-9]* - \([^ ]*\) .*(\([^)]*\))[[:space:]]*$/\1|\2/p' "$log" | head -n 1)
    [ -n "$first" ] || return 2
    case $first in
    *"|Timeout") echo "${first%%|*} (Timeout)" ;;
    *) echo "${first%%|*}" ;;
    esac
}

header() {  # header FILE KEY: the value of the header line "KEY: ..."
    sed -n "1,/^diff /{s/^$2:[[:space:]]*//p}" "$1" | head -n 1
}

shopt -s nullglob
mutants=("$src"/tests/mutants/*.patch)
[ ${#mutants[@]} -gt 0 ] || die "no mutant in $src/tests/mutants"
if [ -n "$only" ]; then
    selected=()
    for m in "${mutants[@]}"; do
        [[ $(basename "$m" .patch) =~ $only ]] && selected+=("$m")
    done
    [ ${#selected[@]} -gt 0 ] || die "MUTANTS_ONLY='$only' matches no mutant in $src/tests/mutants"
    mutants=("${selected[@]}")
fi
mkdir -p "$logs"
started=$SECONDS

sync_copy
"$cmake_cmd" -S "$copy" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$logs/configure.log" 2>&1 ||
    die "the copy does not configure: $logs/configure.log"
build_copy "$logs/build.log" || die "the unmutated copy does not build: $logs/build.log"

# Every header names its mechanism and at least one test; before any mutant
# counts, the unmutated copy passes the whole suite (a test that fails anyway
# would catch every mutant).
for m in "${mutants[@]}"; do
    name=$(basename "$m" .patch)
    caught_by=$(header "$m" Caught-by)
    [ -n "$(header "$m" Mechanism)" ] || die "$name: no Mechanism: line in its header"
    [ -n "$caught_by" ] || die "$name: no Caught-by: line in its header"
    # grep reads all that ctest prints: with -q it could end first, and
    # ctest's SIGPIPE fail the pipeline.
    (cd "$build" && "$ctest_cmd" -N -R "$caught_by" | grep '^ *Test *#' >/dev/null) ||
        die "$name: Caught-by '$caught_by' names no test"
done
if ! failed=$(run_tests "$logs/suite.log") || [ -n "$failed" ]; then
    die "the unmutated copy fails its tests (${failed:-see the log}): $logs/suite.log"
fi
echo "mutants: the unmutated copy passes ($((SECONDS - started)) s)"

caught=0
survived=0
failed=0
for m in "${mutants[@]}"; do
    name=$(basename "$m" .patch)
    caught_by=$(header "$m" Caught-by)
    log=$logs/$name
    t0=$SECONDS
    # No fuzz: a mutant whose context changed is rewritten with the code.
    if ! (cd "$copy" && patch -p1 --batch --forward --fuzz=0 --dry-run <"$m") >"$log.patch.log" 2>&1; then
        echo "$name: FAILED TO APPLY: the code it edits has changed, rewrite it ($log.patch.log)"
        failed=$((failed + 1))
        continue
    fi
    if ! (cd "$copy" && patch -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch <"$m") >"$log.patch.log" 2>&1; then
        echo "$name: FAILED TO APPLY: patch failed after its dry run ($log.patch.log)"
        failed=$((failed + 1))
        restore "$m"
        continue
    fi
    if ! build_copy "$log.build.log"; then
        echo "$name: FAILED TO APPLY: the mutated copy does not build ($log.build.log)"
        failed=$((failed + 1))
        restore "$m"
        continue
    fi
    first=$(run_tests "$log.caught-by.log" -R "$caught_by")
    status=$?
    if [ -n "$first" ]; then
        # A catch counts only when the same tests pass again on the tree
        # without the mutant, in this run: a test that fails anyway (flaky,
        # or timed out on a busy machine) catches nothing.
        restore "$m"
        if ! build_copy "$log.unmutated.build.log"; then
            echo "$name: FAILED: the copy without it does not build again ($log.unmutated.build.log)"
            failed=$((failed + 1))
            continue
        fi
        again=$(run_tests "$log.unmutated.log" -R "$caught_by")
        status=$?
        if [ -n "$again" ]; then
            echo "$name: FAILED: $first fails on it, but $again fails without it too ($log.unmutated.log)"
            failed=$((failed + 1))
        elif [ $status -eq 2 ]; then
            echo "$name: FAILED: ctest -R '$caught_by' failed without the mutant, naming no test ($log.unmutated.log)"
            failed=$((failed + 1))
        else
            echo "$name: caught by $first, which passes again without it ($((SECONDS - t0)) s)"
            caught=$((caught + 1))
        fi
        continue
    elif [ $status -eq 2 ]; then
        echo "$name: FAILED: ctest -R '$caught_by' failed without a failing test ($log.caught-by.log)"
        failed=$((failed + 1))
    else
        # Its Caught-by tests pass: the suite tells a survivor from a mutant
        # that only another test (perhaps a flaky or slow one) fails on.
        first=$(run_tests "$log.suite.log")
        status=$?
        if [ -n "$first" ]; then
            echo "$name: FAILED: caught by $first, not by its Caught-by '$caught_by' ($((SECONDS - t0)) s, $log.suite.log)"
            failed=$((failed + 1))
        elif [ $status -eq 2 ]; then
            echo "$name: FAILED: ctest failed without a failing test ($log.suite.log)"
            failed=$((failed + 1))
        else
            echo "$name: SURVIVED: the whole suite passes with it ($((SECONDS - t0)) s)"
            survived=$((survived + 1))
        fi
    fi
    restore "$m"
done

echo "mutants: all run in $((SECONDS - started)) s"
echo "mutants: $caught caught, $survived survived, $failed failed"
[ $survived -eq 0 ] && [ $failed -eq 0 ]
