#!/bin/bash
# A room filled all at once by N+1 zvenira-peer processes: one hosts, N join in the same instant,
# each says one line and all leave together. Prints the fill time, who stayed and how many lines
# arrived, as JSON lines (zvenira-bench crowd does the work; run it for several sizes at once
# to compare their fill times).
#   bench/crowd.sh N      (run from the repository, after ./test has built)
set -eu
N=${1:?how many joiners}
BENCH=${BENCH:-$(dirname "$0")/../build/bench/zvenira-bench}
exec "$BENCH" crowd --sizes $((N + 1))
