#!/usr/bin/env bash
# scripts/check-format.sh [FILE...]   reports C++ files that .clang-format would change (all
# tracked ones by default) and exits 1 if there are any; nothing is rewritten. clang-format-14,
# the version of Debian 12, decides.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  files=("$@")
fi
# One clang-format for all files (one per file spent most of its time starting up); the files it
# names in its complaints are the unformatted ones.
status=0
complaints=$(printf '%s\0' "${files[@]}" | xargs -0 "$format" --dry-run --Werror 2>&1 >/dev/null) ||
  status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$complaints" | sort -u)
if [ $status -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  printf 'clang-format failed:\n%s\n' "$complaints"
  exit 1
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted as .clang-format says (%d files):\n' "${#unformatted[@]}"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
