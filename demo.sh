#!/usr/bin/env bash
# Builds the chat and opens the server and two clients, alice and bob, side by
# side in tmux. They run in an IPC namespace of their own, so the demo never
# meets a chat that is running on the machine.
#
# However the demo is left (Ctrl-b d, the three panes closed, the interrupt key
# while it builds, its terminal closed), the script ends the tmux session,
# which hangs up the server and both clients, and removes the tmux socket:
# nothing of the demo keeps running.
set -uo pipefail
cd "$(dirname "$0")"
command -v tmux >/dev/null || { echo "demo: the demo needs tmux" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ipcchat-demo.XXXXXX") || exit 1
sock="$work/tmux.sock"
# A tmux server of the demo's own, on its own socket, without the user's
# configuration: the keys are the default ones (Ctrl-b d detaches).
tmx() { tmux -S "$sock" -f /dev/null "$@"; }

started=0
cleanup() {
  if tmx has-session -t demo 2>/dev/null || [ -S "$sock" ]; then
    tmx kill-server 2>/dev/null
  fi
  rm -rf "$work"
  if [ "$started" -eq 1 ]; then
    echo "demo: the server, alice and bob have ended" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "demo: building the chat in build/ (cmake) ..."
{ cmake -S . -B build && cmake --build build -j "$(nproc)" --target server client; } >"$work/build.log" 2>&1 || {
  status=$?
  cat "$work/build.log"
  echo "demo: the build failed (status $status)" >&2
  exit "$status"
}

if [ "$(id -u)" -eq 0 ]; then
  ns=(unshare --ipc)
else
  ns=(unshare --user --map-current-user --ipc)
fi
echo "demo: starting the server, then alice and bob, in tmux, in an IPC namespace of their own"
echo "demo: Ctrl-b d (or closing the three panes) leaves the demo and ends all three"
started=1
"${ns[@]}" tmux -S "$sock" -f /dev/null new-session -d -s demo -x 240 -y 40 build/server || exit 1
# A pane whose program has ended stays, with what it showed, until it is closed
# (Ctrl-b x) or the demo is left.
tmx set-option -w -t demo remain-on-exit on
tmx set-option -t demo status-right ' Ctrl-b d leaves the demo '
tmx set-option -t demo status-right-length 40
# The clients start once the server has made the chat.
for _ in $(seq 100); do
  tmx capture-pane -p -t demo:0.0 2>/dev/null | grep -q 'Chatting server started' && break
  sleep 0.1
done
tmx split-window -h -t demo:0 build/client alice
tmx split-window -h -t demo:0 build/client bob
tmx select-layout -t demo:0 even-horizontal
tmx select-pane -t demo:0.1
# Inside another tmux too: this is a session of a server of its own.
TMUX='' tmx attach -t demo
