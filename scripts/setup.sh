#!/usr/bin/env bash
# Installs what building, running and testing the updater needs, from Debian's packages.
# Idempotent and quick when everything is there. Usage: scripts/setup.sh [linux|windows|all]
#
# The windows and all sets also install osslsigncode (scripts/make-updater.sh signs with it),
# OpenSSL's PKCS#11 engine (for a key on a token), SoftHSM2 and OpenSC's pkcs11-tool (a software
# token for the signing tests) and
# make this machine able to run 32-bit Windows programs under Wine (the shipping updater.exe is
# one): the i386 architecture for dpkg, wine32:i386, and, since the kernel here may not run
# 32-bit x86 programs itself, qemu-user from the <release>-backports suite (added to apt's
# sources from the mirror apt already uses) with the binfmt_misc handler that hands i386 ELF
# programs to /usr/bin/qemu-i386. The handler does not survive a reboot, so it is checked on
# every run.
set -euo pipefail
what="${1:-all}"

linux_pkgs=(build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev liblz4-dev libxxhash-dev nettle-dev libssl-dev clang
  libclang-rt-14-dev clang-format-14 clang-tidy-14 shellcheck
  qt6-base-dev qt6-qpa-plugins fonts-ipafont-gothic
  xvfb xauth xdotool x11-utils imagemagick)
windows_pkgs=(mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
  wine wine64 wine32:i386 xvfb xauth xdotool x11-utils imagemagick python3-pefile
  osslsigncode libengine-pkcs11-openssl softhsm2 opensc)

case "$what" in
  linux) pkgs=("${linux_pkgs[@]}"); windows=0 ;;
  windows) pkgs=("${linux_pkgs[@]}" "${windows_pkgs[@]}"); windows=1 ;;  # the host build packs the payloads
  all) pkgs=("${linux_pkgs[@]}" "${windows_pkgs[@]}"); windows=1 ;;
  *) echo "usage: $0 [linux|windows|all]" >&2; exit 2 ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup.sh: run as root, or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
fail() { echo "setup.sh: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

osslsigncode_min=2.9
qemu_min_major=10  # 7.2 (bookworm's own) fails while Wine maps its first memory
binfmt=/proc/sys/fs/binfmt_misc
. /etc/os-release
release=${VERSION_CODENAME:-}
backports="$release-backports"

apt_updated=0
apt_update() {
  ((apt_updated)) && return 0
  $sudo apt-get update -qq || fail "apt-get update failed"
  apt_updated=1
}
apt_install() {  # apt_install [APT_OPTION...] PACKAGE...
  echo "Installing: $*"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 "$@" >/dev/null ||
    fail "could not install: $*"
}

# The Debian mirror apt uses for the release itself: a one-line "deb URI RELEASE ..." entry or a
# deb822 stanza whose Suites hold RELEASE. Prints "URI SIGNED_BY" (SIGNED_BY may be empty).
release_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v rel="$release" '
      $1 == "deb" {
        i = 2; signed = ""
        if ($2 ~ /^\[/) { for (; i <= NF; i++) { if ($i ~ /signed-by=/) { signed = $i; sub(/.*signed-by=/, "", signed); sub(/\].*/, "", signed) } if ($i ~ /\]$/) { i++; break } } }
        if ($(i + 1) == rel) { print $i, signed; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v rel="$release" '
      function flush() {
        if (enabled && types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " rel " ") && uri != "") print uri, signed
        types = ""; uris = ""; suites = ""; signed = ""; enabled = 1; uri = ""
      }
      BEGIN { enabled = 1 }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "signed-by:" { signed = $2 }
      tolower($1) == "enabled:" { enabled = (tolower($2) != "no") }
      END { flush() }' "$f"
  done
}

# Whether apt already has the backports suite among its sources.
has_backports() {
  grep -qsE "^[^#]*[[:space:]]$backports([[:space:]]|$)" /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsiE "^Suites:.*[[:space:]]$backports([[:space:]]|$)" /etc/apt/sources.list.d/*.sources
}

add_backports() {  # the backports suite among apt's sources, from the release's own mirror
  has_backports && return 0
  local mirror signed
  read -r mirror signed < <(release_mirror | head -n1) || true
  [ -n "${mirror:-}" ] || fail "no apt source for '$release' found to take the mirror from"
  echo "Adding $backports from $mirror to apt's sources"
  {
    echo "Types: deb"
    echo "URIs: $mirror"
    echo "Suites: $backports"
    echo "Components: main"
    [ -z "${signed:-}" ] || echo "Signed-By: $signed"
  } | $sudo tee "/etc/apt/sources.list.d/$backports.sources" >/dev/null ||
    fail "could not write /etc/apt/sources.list.d/$backports.sources"
  apt_updated=0
}

qemu_major() {  # the installed qemu-i386's major version, or 0
  local v
  v=$(/usr/bin/qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')
  echo "${v:-0}"
}

if ((windows)); then
  [ -n "$release" ] || fail "cannot tell this Debian release (VERSION_CODENAME in /etc/os-release)"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture"
    $sudo dpkg --add-architecture i386 || fail "dpkg --add-architecture i386 failed"
    apt_updated=0
  fi
  if (($(qemu_major) < qemu_min_major)); then
    add_backports
    apt_update
    apt_install --no-install-recommends -t "$backports" qemu-user
    (($(qemu_major) >= qemu_min_major)) ||
      fail "qemu-user from $backports is version $(qemu_major); version $qemu_min_major or later is needed"
  fi
  # Before wine32's packages: their install scripts run i386 programs.
  if [ ! -e "$binfmt/register" ]; then
    echo "Mounting binfmt_misc"
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt" || fail "could not mount binfmt_misc on $binfmt"
  fi
  if [ ! -e "$binfmt/qemu-i386" ]; then
    echo "Registering /usr/bin/qemu-i386 for i386 ELF programs"
    # The magic and mask of a 32-bit little-endian x86 ELF executable or shared object.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:' |
      $sudo tee "$binfmt/register" >/dev/null || fail "could not register the i386 handler in $binfmt"
  elif ! grep -qx enabled "$binfmt/qemu-i386"; then
    echo 1 | $sudo tee "$binfmt/qemu-i386" >/dev/null || fail "could not enable $binfmt/qemu-i386"
  fi
fi

missing=()
for p in $(printf '%s\n' "${pkgs[@]}" | sort -u); do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
  apt_update
  apt_install "${missing[@]}"
fi

if ((windows)); then
  # scripts/lib/signing.sh needs osslsigncode 2.9 (PowerShell files, errors on stderr); an older
  # release's one (Debian 12 has 2.5) is replaced by the one from backports.
  if ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' osslsigncode)" ge "$osslsigncode_min"; then
    add_backports
    apt_update
    apt_install --no-install-recommends -t "$backports" osslsigncode
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' osslsigncode)" ge "$osslsigncode_min" ||
      fail "osslsigncode from $backports is older than $osslsigncode_min"
  fi
  # The proof: the 32-bit Wine loader starts.
  /usr/lib/wine/wine --version >/dev/null 2>&1 ||
    fail "the 32-bit Wine loader /usr/lib/wine/wine does not start (binfmt_misc: $(head -n2 "$binfmt/qemu-i386" 2>/dev/null | tr '\n' ' '))"
fi
