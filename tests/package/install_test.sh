#!/bin/sh
# `make install` puts the tool, its manual page, its documents, its licence
# and its changelog under DESTDIR and PREFIX (default /usr/local), with the
# list of what it installed; `make uninstall` with the same DESTDIR and
# PREFIX removes exactly those files, also after two installs and without a
# build tree (as after `make clean`), and leaves a file of someone else's
# beside them alone.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() { echo "FAIL: $*" >&2; exit 1; }

make_in_tree() { make -s -C "$source_dir" BUILD_DIR="$build_dir" "$@" >"$scratch/make.log" 2>&1 ||
  { cat "$scratch/make.log" >&2; fail "make $*"; }; }

# What one install under a prefix holds.
expected_files() {
  for file in bin/vaultix share/doc/vaultix/changelog.gz share/doc/vaultix/copyright \
              share/doc/vaultix/docs/FORMAT.md share/doc/vaultix/docs/PERFORMANCE.md \
              share/doc/vaultix/README.md share/man/man1/vaultix.1.gz share/vaultix/installed-files; do
    echo "$root$1/$file"
  done
}

files_in_root() { find "$root" -type f -o -type l | sort; }

mkdir -p "$root/usr/local/share/doc"
echo "not ours" >"$root/usr/local/share/doc/other.txt"

make_in_tree install DESTDIR="$root"
make_in_tree install DESTDIR="$root" PREFIX=/opt/vaultix
make_in_tree install DESTDIR="$root" PREFIX=/opt/vaultix
{ expected_files /usr/local; expected_files /opt/vaultix; echo "$root/usr/local/share/doc/other.txt"; } |
  sort >"$scratch/expected"
files_in_root >"$scratch/found"
diff -u "$scratch/expected" "$scratch/found" || fail "installed files differ"
[ -x "$root/opt/vaultix/bin/vaultix" ] || fail "the installed tool is not executable"
gzip -dc "$root/opt/vaultix/share/man/man1/vaultix.1.gz" | cmp -s - "$source_dir/docs/vaultix.1" ||
  fail "the installed manual page is not docs/vaultix.1"
# The installed README's links to the other documents lead to them.
for link in $(grep -o '](docs/[^)#]*' "$source_dir/README.md" | sed 's/^](//' | sort -u); do
  [ -f "$root/opt/vaultix/share/doc/vaultix/$link" ] || fail "the installed README links $link, which is not installed"
done

# One prefix at a time; the default one with no build tree at all.
make_in_tree uninstall DESTDIR="$root" PREFIX=/opt/vaultix
{ expected_files /usr/local; echo "$root/usr/local/share/doc/other.txt"; } | sort >"$scratch/expected"
files_in_root >"$scratch/found"
diff -u "$scratch/expected" "$scratch/found" || fail "uninstall of one prefix did otherwise"
make -s -C "$source_dir" BUILD_DIR="$scratch/no-build-tree" uninstall DESTDIR="$root" >"$scratch/make.log" 2>&1 ||
  { cat "$scratch/make.log" >&2; fail "make uninstall without a build tree"; }
[ ! -e "$scratch/no-build-tree" ] || fail "make uninstall made a build tree"
echo "$root/usr/local/share/doc/other.txt" >"$scratch/expected"
files_in_root >"$scratch/found"
diff -u "$scratch/expected" "$scratch/found" || fail "uninstall left files, or removed another's"
for directory in opt/vaultix/share/doc/vaultix opt/vaultix/share/vaultix usr/local/share/doc/vaultix \
                 usr/local/share/vaultix; do
  [ ! -e "$root/$directory" ] || fail "uninstall left $directory"
done
echo "install and uninstall: as expected"
