#!/usr/bin/env bash
# scripts/package.sh [BUILD_DIR]   builds Звенира in Release (as a packager does: warnings are not
# errors, no tests) and makes zvenira_<version>_amd64.deb in BUILD_DIR (build-package by
# default), then checks it with lintian and the desktop entry with desktop-file-validate.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/packages.sh
build=${1:-build-package}

# Debian's hardening flags, all of them (stack protector, fortified functions, read-only
# relocations bound at start-up). Without -g: the package's programs are stripped anyway. The
# format check stays a warning, as every warning of a packager's build does.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flag() { dpkg-buildflags --get "$1" | sed -e 's/\(^\| \)-g\( \|$\)/ /' -e 's/-Werror=/-W/g'; }
cxxflags="$(flag CPPFLAGS) $(flag CXXFLAGS)"
ldflags=$(flag LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zvenira_*_amd64.deb)
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"

desktop-file-validate packaging/zvenira.desktop
appstreamcli validate --no-net --pedantic packaging/zvenira.metainfo.xml >/dev/null ||
  appstreamcli validate --no-net packaging/zvenira.metainfo.xml
# Errors fail the script; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
