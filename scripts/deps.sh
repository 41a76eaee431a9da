#!/usr/bin/env bash
# Installs what building and testing the tool needs on Debian. As root it
# runs apt-get; otherwise it prints the apt-get line and stops.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  dpkg-dev file desktop-file-utils  # the Debian package (cpack runs dpkg-shlibdeps, and file to find the programs) and the check of its menu entry
  qt6-base-dev qt6-serialport-dev qtkeychain-qt6-dev
  qt6-base-private-dev  # Qt's accessibility switch, for the window tests that listen as a screen reader
  libssl-dev libcurl4-openssl-dev libgl-dev openssl
  libudev-dev  # udev's monitor: the window's port list follows plugged devices
  libzip-dev  # the support bundle's archive
  lrzsz  # rx and sx: an XMODEM peer written elsewhere, for tst_xmodempeer and bench_transfer
  python3-aiosmtpd  # the SMTP server of tst_sendmail
  socat  # a raw pty-to-TCP relay, the ceiling bench_tunnel compares with
  lld  # a faster linker, used by the build where installed
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
