#!/usr/bin/env bash
# Builds the chat and opens the server, alice and bob side by side in tmux, in
# an IPC namespace of their own (apart from any chat on the machine). However
# it is left, the tmux session ends, hanging up all three, and its socket goes.
set -uo pipefail
cd "$(dirname "$0")"
command -v tmux >/dev/null || { echo "demo: the demo needs tmux" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ipcchat-demo.XXXXXX") || exit 1
sock="$work/tmux.sock"
# A tmux server of the demo's own, on its own socket, without the user's
# configuration: the keys are the default ones (Ctrl-b d detaches).
tmx() { tmux -S "$sock" -f /dev/null "$@"; }

started=0
cleaned=0
attach=''
# Runs once and whole: the leaving signals are ignored first, so that a second
# one (a closed window sends two hang-ups) cannot cut it short. One that comes
# before that line runs a clean-up of its own to its end, and exits there.
cleanup() {
  trap '' INT TERM HUP
  [ "$cleaned" -eq 0 ] || return 0
  cleaned=1
  # CHAT_DEMO_HOLD names a FIFO: the tests hold the clean-up here, its signals
  # ignored, until a line comes, and hang the demo up again meanwhile.
  if [ -n "${CHAT_DEMO_HOLD:-}" ]; then read -r _ <>"$CHAT_DEMO_HOLD"; fi
  if tmx has-session -t demo 2>/dev/null || [ -S "$sock" ]; then
    tmx kill-server 2>/dev/null
  fi
  # The attached tmux client leaves with its server: it gives the terminal back
  # before the last line and before the shell that started the demo takes it.
  if [ -n "$attach" ]; then wait "$attach" 2>/dev/null; fi
  rm -rf "$work"
  if [ "$started" -eq 1 ]; then
    echo "demo: the server, alice and bob have ended" 2>/dev/null
  fi
}
# Left by a signal: the clean-up, then the status of that signal.
leave() {
  cleanup
  exit "$1"
}
trap cleanup EXIT
trap 'leave 130' INT
trap 'leave 143' TERM
trap 'leave 129' HUP

# CHAT_DEMO_PROGRAMS names a folder whose server and client are taken as they
# are (the tests' build); otherwise the chat is built in build/.
programs=${CHAT_DEMO_PROGRAMS:-}
if [ -z "$programs" ]; then
  programs=build
  echo "demo: building the chat in build/ (cmake) ..."
  { cmake -S . -B build && cmake --build build -j "$(nproc)" --target server client; } >"$work/build.log" 2>&1 || {
    status=$?
    cat "$work/build.log"
    echo "demo: the build failed (status $status)" >&2
    exit "$status"
  }
fi

if [ "$(id -u)" -eq 0 ]; then
  ns=(unshare --ipc)
else
  ns=(unshare --user --map-current-user --ipc)
fi
echo "demo: starting the server, then alice and bob, in tmux, in an IPC namespace of their own"
echo "demo: Ctrl-b d (or closing the three panes) leaves the demo and ends all three"
started=1
# The panes are laid out first, with placeholders, and the programs started
# after: a pane that narrows is re-wrapped and can lose its top lines. The
# session has this terminal's size, so that attaching does not resize it either.
size=$(stty size 2>/dev/null </dev/tty) || size="40 240"
placeholder='exec sleep 3600'
"${ns[@]}" tmux -S "$sock" -f /dev/null new-session -d -s demo -x "${size#* }" -y "${size% *}" "$placeholder" || exit 1
# A pane whose program has ended stays, with what it showed, until it is closed
# (Ctrl-b x) or the demo is left.
tmx set-option -w -t demo remain-on-exit on
# Each pane is titled on its top border with the program it runs.
tmx set-option -w -t demo pane-border-status top
tmx set-option -w -t demo pane-border-format ' #{pane_title} '
# The status line holds the keys, in place of the list of windows (there is
# one).
tmx set-option -t demo status-left ' move: Ctrl-b and an arrow key, or Ctrl-b o  |  leave the demo: Ctrl-b d '
tmx set-option -t demo status-left-length 100
tmx set-option -t demo status-right ''
tmx set-option -w -t demo window-status-format ''
tmx set-option -w -t demo window-status-current-format ''
server=$(tmx display-message -p -t demo:0.0 '#{pane_id}')
alice=$(tmx split-window -h -t "$server" -P -F '#{pane_id}' "$placeholder")
bob=$(tmx split-window -h -t "$alice" -P -F '#{pane_id}' "$placeholder")
tmx select-layout -t demo:0 even-horizontal
tmx select-pane -t "$server" -T server
tmx select-pane -t "$alice" -T alice
tmx select-pane -t "$bob" -T bob
# The first pane shows one line of what to do above the server's lines, short
# enough for a third of a terminal of 80 columns.
tmx respawn-pane -k -t "$server" "printf '%s\\n' 'Type in alice or bob ->'; exec $(printf %q "$programs/server")"
# The clients start once the server has made the chat.
for _ in $(seq 100); do
  tmx capture-pane -p -t "$server" 2>/dev/null | grep -q 'Chatting server started' && break
  sleep 0.1
done
tmx respawn-pane -k -t "$alice" "$programs/client" alice
tmx respawn-pane -k -t "$bob" "$programs/client" bob
tmx select-pane -t "$alice"
# Inside another tmux too: this is a session of a server of its own. Attached
# in the background and waited for: bash runs a trap only once its foreground
# command has ended, but a trapped signal ends a wait at once. Its standard
# input is this one's, the terminal (a background command's is /dev/null).
TMUX='' tmx attach -t demo <&0 &
attach=$!
wait "$attach"
