#!/usr/bin/env bash
# tests/support/on_x_server.sh COMMAND...   runs COMMAND on an X server of its own (Xvfb, no window
# manager), with Qt's X11 platform. The server picks a free display itself and says which once it
# accepts connections, so tests started side by side never race for one.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "no Xvfb on this machine" >&2; exit 1; }
work=$(mktemp -d)
server=
finish() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/log" &
server=$!
if ! read -r display <"$work/display"; then
  echo "Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
