#!/bin/bash
# A room filled all at once: one zvenira-peer hosts, N more join in the same instant, all say
# one line at the same moment and leave together. Prints who stayed and how many lines arrived.
#   bench/crowd.sh N [SECONDS_TO_SETTLE]      (run from the repository, after ./test has built)
set -u
N=${1:?how many joiners}
SETTLE=${2:-60}
PEER=${PEER:-$(dirname "$0")/../build/tools/peer/zvenira-peer}
PORT=${PORT:-48123}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ulimit -n 8192
T0=$(( $(date +%s) + SETTLE ))
wait_until() { local left=$(( $1 - $(date +%s) )); if (( left > 0 )); then sleep "$left"; fi; }
feed() { wait_until "$T0"; echo "say from-$1"; wait_until $(( T0 + 25 )); echo leave; }
feed host | "$PEER" create --room crowd --name host --port "$PORT" --loopback-only >"$WORK/out.host" 2>"$WORK/err.host" &
sleep 0.5
for i in $(seq 1 "$N"); do
  feed "$i" | "$PEER" join --room crowd --name "p$i" --port "$PORT" --loopback-only >"$WORK/out.$i" 2>"$WORK/err.$i" &
done
wait
stayed=() ; removed=0 ; failed=0
for f in "$WORK"/out.*; do
  if grep -q '"event":"left"}' "$f"; then stayed+=("$f")
  elif grep -q '"reason":"lost"' "$f"; then removed=$((removed + 1))
  else failed=$((failed + 1)); fi
done
# Lines from members that stayed, counted at members that stayed.
for f in "${stayed[@]}"; do echo "${f##*/out.}"; done | sort >"$WORK/stayers"
got=0
for f in "${stayed[@]}"; do
  n=$(grep -o '"text":"from-[^"]*"' "$f" | sed 's/.*from-//; s/"$//' | sort -u | comm -12 - "$WORK/stayers" | wc -l)
  got=$((got + n))
done
echo "{\"figure\":\"crowd\",\"players\":$((N + 1)),\"stayed\":${#stayed[@]},\"removed\":$removed,\"join_failed\":$failed,\"lines_between_stayers\":$got,\"expected\":$(( ${#stayed[@]} * ${#stayed[@]} ))}"
