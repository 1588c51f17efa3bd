#!/bin/sh
# The Debian package is the same, byte for byte, when `make package` builds it
# again from a second copy of the sources in another directory, later, under
# another umask, with no SOURCE_DATE_EPOCH given: the first package (of the
# package tree) was made under umask 077, this one under 022. The second copy
# is a clone of the same commit with the working tree's files over it, or a
# plain copy where the sources are not a git checkout. Where they differ, the
# test shows how: the ar members, the gzip headers, the tar entries (modes,
# owners, dates, order).
# Usage: reproducible_package_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$(cd "$1" && pwd -P)
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL SOURCE_DATE_EPOCH
fail() { echo "FAIL: $*" >&2; exit 1; }

set -- "$build_dir"/vaultix_*.deb
[ -f "$1" ] && [ $# -eq 1 ] || fail "not one package in $build_dir: $*"
first=$1

# The files the package is made from: every one git does not ignore.
copy=$scratch/another/place/vaultix
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
  git clone -q --no-checkout "$source_dir" "$copy"
  git -C "$copy" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
  (cd "$source_dir" && git ls-files --cached --others --exclude-standard |
     while IFS= read -r file; do [ -e "$file" ] && printf '%s\n' "$file"; done) >"$scratch/files"
else
  mkdir -p "$copy"
  (cd "$source_dir" && find . -path ./build -prune -o ! -type d -print) >"$scratch/files"
fi
(cd "$source_dir" && tar -cf - -T "$scratch/files") | (cd "$copy" && tar -xf -)

(umask 022 && CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-2} make -s -C "$copy" BUILD_DIR=other-build package) \
  >"$scratch/make.log" 2>&1 || { cat "$scratch/make.log" >&2; fail "make package in the copy"; }
second=$(ls "$copy"/other-build/vaultix_*.deb)
if cmp -s "$first" "$second"; then
  echo "reproducible package: the same $(wc -c <"$first") bytes from two copies, two umasks, two times"
  exit 0
fi

# describe DEB DIR: what of DEB can differ, as text in DIR.
describe() {
  mkdir -p "$2"
  (cd "$2" && ar x "$1" && ar tv "$1" >members)
  for member in control.tar.gz data.tar.gz; do
    od -A d -t x1 -N 10 "$2/$member" >"$2/$member.header"
    tar -tvz --full-time -f "$2/$member" >"$2/$member.entries"
  done
}
describe "$first" "$scratch/first"
describe "$second" "$scratch/second"
for part in members control.tar.gz.header control.tar.gz.entries data.tar.gz.header data.tar.gz.entries; do
  diff -u "$scratch/first/$part" "$scratch/second/$part" || true
done
fail "the two packages differ (above, where it shows: the first is the package tree's)"
