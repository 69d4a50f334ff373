#!/usr/bin/env bash
# Installs what zirn needs to build, run and test on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libturbojpeg0-dev libusb-1.0-0-dev
  umockdev libumockdev-dev
  libimage-exiftool-perl tshark
  libpng-dev libcli11-dev nlohmann-json3-dev libsqlite3-dev nettle-dev
  libtomlplusplus-dev libcpp-httplib-dev libmicrohttpd-dev
  fuse3 libfuse3-dev rsync
  scdoc dpkg-dev file systemd
  chromium
  # The layout check (.clang-format) and the suite's run on a busy machine
  # (stress-ng beside ctest).
  clang-format stress-ng
)
# The browser test of zirn serve runs Playwright on Node.js: Debian's nodejs
# and npm, unless a Node.js with its own npm is there already (the two would
# conflict).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo -E); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
