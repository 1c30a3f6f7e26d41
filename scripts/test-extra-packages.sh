#!/usr/bin/env bash
# Installs what the Windows builds need: the mingw-w64 cross compilers for
# i686 and x86-64, and Wine to run their tests, 64-bit and 32-bit. Debian's
# Wine runs 32-bit programs only with the i386 architecture added. Installs
# only what is missing and refreshes the package lists at most once.
set -euo pipefail

packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
          binutils-mingw-w64-x86-64 googletest wine wine64 wine32:i386)

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

if [ "$(id -u)" -ne 0 ]; then
  for p in "${packages[@]}"; do
    is_installed "$p" || echo "test-extra-packages: $p is missing (run as root to install it)"
  done
  exit 0
fi

refreshed=0
refresh_once() {
  if [ "$refreshed" -eq 0 ]; then
    apt-get update -qq
    refreshed=1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  refresh_once
fi

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  refresh_once
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
