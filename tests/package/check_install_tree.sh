#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts every file where the Debian
# package does, and the installed program, run from PREFIX/bin, finds its
# converter library in PREFIX/lib/quillet for -e. Needs no root.
#
# Usage: check_install_tree.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail
build=$1
examples=$2

prefix=$(mktemp -d /tmp/quillet-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

files=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
expected="./bin/quillet ./lib/quillet/libnkf32.so ./share/doc/quillet/README.md ./share/man/man1/quillet.1 "
[ "$files" = "$expected" ] || fail "installed: $files; expected: $expected"

# Run from a directory of its own with a relative input, so that nothing but
# the installed tree can supply the library (a build of this kind writes
# quillet_out beside the program, that is in PREFIX/bin).
work=$prefix/work
mkdir "$work"
cp "$examples/sample-eucjp.mbox" "$work/"
status=0
(cd "$work" && "$prefix/bin/quillet" -e sample-eucjp.mbox >"$prefix/stdout" 2>"$prefix/stderr") || status=$?
[ "$status" -eq 0 ] || fail "quillet -e from PREFIX/bin: exit status $status, said: $(cat "$prefix/stderr")"
output=$(find "$prefix" -name 'sample-eucjp_$$$.mbox')
if [ -z "$output" ]; then
  fail "quillet -e from PREFIX/bin made no sample-eucjp_\$\$\$.mbox"
else
  # A line of the sample in Shift-JIS: the converter library did its work.
  line=$(printf '来週の会議は水曜日の午後二時からです。' | iconv -f UTF-8 -t SHIFT_JIS)
  grep -qF "$line" "$output" || fail "$output lacks the sample's Shift-JIS line"
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok cmake --install: the four files in place, -e finds lib/quillet/libnkf32.so"
