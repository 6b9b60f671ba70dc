#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools
  libasio-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lld clang-format-14
  xvfb xauth x11-apps imagemagick fonts-dejavu-core fonts-liberation
  iproute2 procps strace
  libssl-dev
  nats-server libnats-dev
  ngircd mosquitto libmosquitto-dev
  libxcb1-dev
  dpkg-dev fakeroot lintian desktop-file-utils appstream help2man
  python3-pyatspi at-spi2-core dbus-x11 dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
