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
unformatted=()
for f in "${files[@]}"; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'not formatted as .clang-format says (%d files):\n' "${#unformatted[@]}"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
