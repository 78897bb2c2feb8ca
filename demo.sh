#!/usr/bin/env bash
# Builds the chat and opens the server and two clients, alice and bob, side by
# side in tmux. They run in an IPC namespace of their own, so the demo never
# meets a chat that is running on the machine. Ctrl-b d leaves tmux; the
# namespace and its objects go when the last process of the demo ends.
set -euo pipefail
cd "$(dirname "$0")"
command -v tmux >/dev/null || { echo "the demo needs tmux"; exit 1; }
cmake -S . -B build >/dev/null
cmake --build build -j >/dev/null

if [ "$(id -u)" -eq 0 ]; then
  ns=(unshare --ipc)
else
  ns=(unshare --user --map-current-user --ipc)
fi
sock="ipcchat-demo-$$"
"${ns[@]}" tmux -L "$sock" new-session -d -s demo -x 240 -y 40
tmux -L "$sock" split-window -h -t demo
tmux -L "$sock" split-window -h -t demo
tmux -L "$sock" select-layout -t demo even-horizontal
tmux -L "$sock" send-keys -t demo.0 'build/server' Enter
sleep 0.5
tmux -L "$sock" send-keys -t demo.1 'build/client alice' Enter
tmux -L "$sock" send-keys -t demo.2 'build/client bob' Enter
tmux -L "$sock" select-pane -t demo.1
exec tmux -L "$sock" attach -t demo
