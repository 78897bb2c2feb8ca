#!/usr/bin/env bash
# The suite as a small machine with other work runs it: the README's ctest
# command on an existing build, pinned to two CPUs beside four busy loops on
# the same two. Usage: tests/busy.sh [BUILD_DIR [CTEST_ARGS...]]
# (default ./build; arguments after it go to ctest, e.g. -R WaysToLeave
# --repeat until-fail:8). BUSY_CPUS=13,14 names the two CPUs; by default the
# first two that this script may run on. Ends with ctest's status.
set -euo pipefail

build=${1:-build}
shift || true
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "busy.sh: $build is not a configured build directory" >&2
  exit 2
fi

# The CPUs this process may run on, from a list such as "0-3,8,10-11".
allowed=()
IFS=, read -ra ranges < <(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
for range in "${ranges[@]}"; do
  first=${range%-*}
  last=${range#*-}
  for ((cpu = first; cpu <= last; cpu++)); do allowed+=("$cpu"); done
done
if [ -n "${BUSY_CPUS:-}" ]; then
  cpus=$BUSY_CPUS
elif [ "${#allowed[@]}" -ge 2 ]; then
  cpus="${allowed[0]},${allowed[1]}"
elif [ "${#allowed[@]}" -eq 1 ]; then
  cpus="${allowed[0]}"
else
  echo "busy.sh: cannot tell which CPUs this process may use" >&2
  exit 2
fi

# The busy loops end with the script, however it ends; a signal that ends it
# ends ctest and its tests too (their process group).
loops=()
ctest_pid=
stop_loops() {
  if [ "${#loops[@]}" -gt 0 ]; then kill "${loops[@]}" 2>/dev/null || true; fi
  loops=()
}
stop_all() {
  if [ -n "$ctest_pid" ]; then kill -- "-$ctest_pid" 2>/dev/null || true; fi
  stop_loops
}
trap stop_loops EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP
for _ in 1 2 3 4; do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  loops+=("$!")
done

echo "== the suite and ${#loops[@]} busy loops, pinned to CPU(s) $cpus"
# In the background and waited for, so that a signal to the script runs its
# trap at once rather than when ctest has ended; in a session of its own
# (setsid execs it, as a background job leads no group), so that its process
# group is its own to end.
setsid taskset -c "$cpus" ctest --test-dir "$build" -j 8 --output-on-failure --no-tests=error "$@" &
ctest_pid=$!
status=0
wait "$ctest_pid" || status=$?
exit "$status"
