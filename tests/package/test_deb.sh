#!/usr/bin/env bash
# The Debian package as a user gets it: built with the package preset,
# installed with apt-get, run from PATH by an unprivileged user (nobody) on
# mailboxes in that user's own directory, its output compared with the
# build-tree program's, its manual page rendered, then removed again.
#
# Usage: tests/package/test_deb.sh [--if-asked] [REFERENCE]
#   REFERENCE   a build-tree quillet with libnkf32.so beside it (default: the
#               default preset's, built here)
#   --if-asked  as CTest runs it: skipped (77) unless QUILLET_PACKAGE_TEST=1,
#               which `ctest --preset package` sets, or when not root
# Needs root on Debian; leaves the machine as it found it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

if_asked=0
if [ "${1:-}" = --if-asked ]; then
  if_asked=1
  shift
fi
if [ "$if_asked" = 1 ] && [ "${QUILLET_PACKAGE_TEST:-}" != 1 ]; then
  echo "skipped: installs a package; run it with ctest --preset package"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "test_deb.sh: needs root (it installs and removes the package)"
  [ "$if_asked" = 1 ] && exit 77
  exit 1
fi

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# One package test at a time on a machine: another one waits here.
exec 9>/var/lock/quillet-package-test.lock
flock 9

installed() { dpkg-query -W -f='${Status}' quillet 2>/dev/null | grep -q 'install ok installed'; }
known() { dpkg-query -W quillet >/dev/null 2>&1; }
if installed; then
  echo "test_deb.sh: the quillet package is installed already; remove it first" >&2
  exit 1
fi

scripts/install-deps.sh cmake g++ make dpkg-dev file mandoc man-db python3

# Scratch space, and the package removed however this script ends.
work=$(mktemp -d /tmp/quillet-deb.XXXXXX)
chmod 755 "$work"
cleanup() {
  if known; then DEBIAN_FRONTEND=noninteractive apt-get purge -y quillet >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# quietly COMMAND...: its output only when it fails.
quietly() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL $*"; exit 1; }
}

reference=${1:-}
if [ -z "$reference" ]; then
  quietly cmake --preset default
  quietly cmake --build --preset default --target quillet nkf32
  reference=$root/build/default/quillet
fi

# ---- the package -------------------------------------------------------------
quietly cmake --preset package
rm -f build/package/quillet_*.deb
quietly cmake --build --preset package --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
deb_name=quillet_${version}_$(dpkg --print-architecture).deb
deb=build/package/$deb_name
if [ ! -f "$deb" ]; then
  echo "FAIL no $deb; made: $(ls build/package/*.deb 2>/dev/null)"
  exit 1
fi

for field in Package:quillet Version:"$version" Section:mail; do
  got=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$got" = "${field#*:}" ] || fail "control field ${field%%:*} is '$got', expected '${field#*:}'"
done
for field in Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "control field $field is empty"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/bin/quillet ./usr/lib/quillet/libnkf32.so ./usr/share/doc/quillet/README.md ./usr/share/man/man1/quillet.1 "
[ "$files" = "$expected" ] || fail "package holds: $files; expected: $expected"

# ---- install it --------------------------------------------------------------
(cd build/package && quietly env DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb_name")

# ---- run it as nobody, from PATH, in nobody's own directory ------------------
home=$work/home
mkdir "$home"
cp examples/sample.mbox examples/sample-eucjp.mbox "$home/"
chown -R nobody:"$(id -gn nobody)" "$home"
chmod 700 "$home"

# as_nobody DIR COMMAND...: COMMAND as nobody in DIR, with a bare environment.
as_nobody() {
  local dir=$1
  shift
  (cd "$dir" && setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 "$@")
}

found=$(as_nobody "$home" sh -c 'command -v quillet') || true
[ "$found" = /usr/bin/quillet ] || fail "quillet on PATH is '$found', expected /usr/bin/quillet"

# The build-tree program, copied with its library, gives the expected outputs.
mkdir "$work/reference"
cp "$reference" "$(dirname "$reference")/libnkf32.so" examples/sample.mbox examples/sample-eucjp.mbox \
  "$work/reference/"

# case OPTION INPUT: the installed and the build-tree program, same output bytes.
check_case() {
  local option=$1 input=$2
  local stem=${input%.*} extension=.${input##*.}
  local output="quillet_out/${stem}_\$\$\$${extension}"
  local label="quillet${option:+ $option} $input"
  local status=0
  as_nobody "$home" quillet ${option:+"$option"} "$input" >"$work/stdout" 2>"$work/stderr" || status=$?
  [ "$status" -eq 0 ] || fail "$label as nobody: exit status $status"
  [ ! -s "$work/stderr" ] || fail "$label as nobody wrote on standard error: $(cat "$work/stderr")"
  (cd "$work/reference" && ./quillet ${option:+"$option"} "$input" >"$work/reference.stdout") ||
    fail "$label in the build tree failed"
  # The summary names the output as the user finds it, relative to the current directory.
  local count
  count=$(sed -n 's/.*: \([0-9]* messages*\)$/\1/p' "$work/reference.stdout")
  [ "$(cat "$work/stdout")" = "$output: $count" ] ||
    fail "$label as nobody printed '$(cat "$work/stdout")', expected '$output: $count'"
  if [ ! -f "$home/$output" ]; then
    fail "$label as nobody: no $output in the user's directory"
  elif ! cmp -s "$home/$output" "$work/reference/$output"; then
    fail "$label: the installed program's output differs from the build tree's"
  elif [ "$(stat -c %U "$home/$output")" != nobody ]; then
    fail "$label: $output is not owned by nobody"
  fi
}
check_case "" sample.mbox
check_case -e sample-eucjp.mbox

# Both at once, quiet, into a directory of the user's choosing.
status=0
as_nobody "$home" quillet -q -o converted sample.mbox sample-eucjp.mbox >"$work/stdout" 2>"$work/stderr" ||
  status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] ||
  fail "quillet -q -o converted as nobody: status $status, said: $(cat "$work/stdout" "$work/stderr")"
(cd "$work/reference" && ./quillet -q sample.mbox sample-eucjp.mbox) || fail "the build tree's quillet -q failed"
for output in 'sample_$$$.mbox' 'sample-eucjp_$$$.mbox'; do
  cmp -s "$home/converted/$output" "$work/reference/quillet_out/$output" ||
    fail "-o converted/$output differs from the build tree's output"
done

# Nothing else in the user's directory (no temporary copy left), nothing
# beside the program, and the converter library was found in /usr/lib/quillet.
left=$(cd "$home" && find . -mindepth 1 | sort | tr '\n' ' ')
wanted='./converted ./converted/sample-eucjp_$$$.mbox ./converted/sample_$$$.mbox ./quillet_out ./quillet_out/sample-eucjp_$$$.mbox ./quillet_out/sample_$$$.mbox ./sample-eucjp.mbox ./sample.mbox '
[ "$left" = "$wanted" ] || fail "the user's directory holds: $left"
[ ! -e /usr/bin/quillet_out ] || fail "/usr/bin/quillet_out exists: the output went beside the program"
[ ! -e /usr/bin/libnkf32.so ] || fail "/usr/bin/libnkf32.so exists: -e did not show the search in ../lib/quillet"

# Where nobody cannot write, the run fails with our message and makes nothing.
status=0
as_nobody / quillet "${home#/}/sample.mbox" >/dev/null 2>"$work/stderr" || status=$?
[ "$status" -eq 255 ] || fail "quillet in / as nobody: exit status $status, expected 255"
grep -qx 'temporary directory open failed' "$work/stderr" ||
  fail "quillet in / as nobody said: $(cat "$work/stderr")"
[ ! -e /quillet_out ] || fail "/quillet_out was made"

# ---- the manual page ---------------------------------------------------------
page=/usr/share/man/man1/quillet.1
if [ ! -f "$page" ]; then
  fail "$page was not installed (does a dpkg path-exclude drop manual pages here?)"
else
  python3 tests/package/check_man_page.py "$page" src/driver/driver.cpp >"$work/man.log" ||
    fail "installed manual page: $(cat "$work/man.log")"
  as_nobody "$home" env MANPAGER=cat MANWIDTH=80 man quillet >"$work/man.txt" 2>"$work/man.err" ||
    fail "man quillet as nobody: $(cat "$work/man.err")"
  grep -q 'convert UNIX mbox files into Shuriken mailboxes' "$work/man.txt" ||
    fail "man quillet does not show the page's NAME line"
  MANPAGER=cat man -l "$page" >"$work/man.txt" 2>/dev/null || true
  grep -q 'SYNOPSIS' "$work/man.txt" || fail "man -l $page shows no SYNOPSIS"
fi

# ---- remove it ---------------------------------------------------------------
quietly env DEBIAN_FRONTEND=noninteractive apt-get remove -y quillet
! installed || fail "quillet is still installed after apt-get remove"
for path in /usr/bin/quillet /usr/lib/quillet "$page" /usr/share/doc/quillet; do
  [ ! -e "$path" ] || fail "$path is left after apt-get remove"
done
# CPack gives the package an ldconfig call in postrm, so dpkg keeps a record
# of it until it is purged.
DEBIAN_FRONTEND=noninteractive apt-get purge -y quillet >/dev/null 2>&1 || fail "apt-get purge quillet"
! known || fail "dpkg still knows quillet after apt-get purge"

if [ "$failures" -ne 0 ]; then
  echo "test_deb.sh: $failures failures"
  exit 1
fi
echo "ok $deb_name: installed, run as nobody with and without -e, manual page, removed"
