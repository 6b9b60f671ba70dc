#!/usr/bin/env bash
# tests/package/package_test.sh DEB: installs the package, goes through the launcher's first start
# under Xvfb with a fresh home folder up to the log-in wizard, starts it again (straight into the
# program), shows it a folder that lacks files, and removes the package, which must leave nothing
# under /usr. Skipped, with the reason, where this machine does not allow installing.
set -euo pipefail
deb=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

skip() { echo "package test skipped: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "installing needs root"
command -v dpkg >/dev/null || skip "no dpkg"
if dpkg-query -W -f='${Status}' zvenira 2>/dev/null | grep -q "install ok installed"; then
  skip "a zvenira package is installed already; this test does not replace it"
fi

work=$(mktemp -d)
trap 'dpkg -r zvenira >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
find /usr -xdev 2>/dev/null | sort > "$work/before"

dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }

# Each step in a fresh session: its own X server, session bus and accessibility bus.
run_step() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0 \
    xvfb-run -a -s "-screen 0 1024x768x24" \
    dbus-run-session -- python3 "$here/first_start.py" "$1" "$work/home"
}
mkdir -p "$work/home"
run_step new
run_step again
run_step wanting

dpkg -r zvenira > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
find /usr -xdev 2>/dev/null | sort > "$work/after"
if ! diff "$work/before" "$work/after" > "$work/left"; then
  echo "the package left this under /usr:"
  cat "$work/left"
  exit 1
fi
echo "package test passed: installed, first start, second start, a wanting folder, removed cleanly"
