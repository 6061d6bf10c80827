#!/usr/bin/env bash
# Installs what building, running and testing the updater needs, from Debian's packages.
# Idempotent and quick when everything is there. Usage: scripts/setup.sh [linux|windows|all]
set -euo pipefail
what="${1:-all}"

linux_pkgs=(build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins fonts-ipafont-gothic
  xvfb xauth xdotool x11-utils imagemagick)
windows_pkgs=(mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
  wine wine64 xvfb xauth xdotool x11-utils imagemagick)

case "$what" in
  linux) pkgs=("${linux_pkgs[@]}") ;;
  windows) pkgs=("${linux_pkgs[@]}" "${windows_pkgs[@]}") ;;  # the host build packs the payloads
  all) pkgs=("${linux_pkgs[@]}" "${windows_pkgs[@]}") ;;
  *) echo "usage: $0 [linux|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
