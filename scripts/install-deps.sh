#!/usr/bin/env bash
# Installs from Debian what building and testing quillet needs, when missing.
# Usage: scripts/install-deps.sh native|all|PACKAGE...
#   native  the Linux build and its tests
#   all     adds the Windows cross build (GoogleTest's sources for its unit tests),
#           wine, the sanitizers' and fuzzers' clang, mandoc for the manual page,
#           what the Debian package test uses, and the folder peers mb2md and nmh
#   PACKAGE the named Debian packages (as the benchmark and fuzz scripts use it)
set -euo pipefail
native=(cmake g++ make libgtest-dev python3 nkf procmail)  # procmail: formail, a peer in the round-trip test
case "${1:-native}" in
  native) packages=("${native[@]}") ;;
  all) packages=("${native[@]}" mingw-w64 googletest wine wine32:i386 locales python3-pefile clang libclang-rt-14-dev mandoc mb2md nmh \
    dpkg-dev file man-db) ;;
  *) packages=("$@") ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
