#!/usr/bin/env bash
# scripts/demo-folder.sh BUILD DIR: a working folder with pictures, password files and a demo nick.
# The demo passwords are in the README. An existing folder is left as it is.
set -euo pipefail
build=$1
dir=$2
setup=$build/tools/setup/zvenira-setup
mkdir -p "$dir"
[ -d "$dir/Pictures" ] || "$setup" pictures "$dir"
if [ ! -f "$dir/Pas.pwf" ]; then
  # entry, registration, administration
  printf 'вход\nрегистрация\nадмин\n' | "$setup" passwords "$dir"
  printf 'демо\n' | "$setup" nick "$dir" "Гость"
fi
