#!/usr/bin/env bash
# scripts/fuzz.sh SECONDS: builds every libFuzzer target with clang and runs each for SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_FUZZ=ON -DZV_GUI=OFF -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
targets=$(for f in fuzz/*.cpp; do basename "$f" .cpp; done | sed 's/^/fuzz-/')
# shellcheck disable=SC2086
cmake --build build-fuzz --target $targets
status=0
for target in build-fuzz/fuzz/fuzz-*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz-}
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"build-fuzz/$name.log" 2>&1; then
    tail -n 40 "build-fuzz/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "build-fuzz/$name.log" | tail -n 2
  fi
done
exit $status
