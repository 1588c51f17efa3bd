#!/bin/sh
# The Debian package of `make package` (made under umask 077): lintian finds
# no error and no warning in it; its directories and the tool are 0755, its
# other files 0644; it carries the licence and the changelog of the tree; and
# installed with dpkg into a scratch root that knows this machine's installed
# packages (so its dependencies must be met as on this machine), the tool
# runs on a file without a terminal, its manual page reads with man, and
# removing the package removes every file.
# Usage: debian_package_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "$0: Skipped"; echo "$*"; exit 77; }

set -- "$build_dir"/vaultix_*.deb
[ -f "$1" ] || fail "make package made no package in $build_dir"
[ $# -eq 1 ] || fail "more than one package in $build_dir: $*"
deb=$1

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libtinfo6; do
  case ", $depends" in *", $library "*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done
case $(dpkg-deb -f "$deb" Maintainer) in
  *@localhost*|*@localhost.*|"") fail "no real maintainer address: $(dpkg-deb -f "$deb" Maintainer)" ;;
esac

# Every tag lintian shows (errors, warnings and the rest) is printed; the
# test fails on an error or a warning.
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian finds errors or warnings"; }
grep -v '^running with root privileges' "$scratch/lintian.log" || true

# The modes as they must be, whatever the umask the package was made under.
dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '
  { mode = $1; name = $NF }
  mode ~ /^d/ && mode != "drwxr-xr-x" { print name ": " mode }
  mode ~ /^-/ && name == "./usr/bin/vaultix" && mode != "-rwxr-xr-x" { print name ": " mode }
  mode ~ /^-/ && name != "./usr/bin/vaultix" && mode != "-rw-r--r--" { print name ": " mode }
' >"$scratch/modes"
[ ! -s "$scratch/modes" ] || fail "entries of the package with other modes: $(cat "$scratch/modes")"

# The licence and the changelog as the tree has them.
mkdir "$scratch/unpacked"
dpkg-deb -x "$deb" "$scratch/unpacked"
doc=$scratch/unpacked/usr/share/doc/vaultix
cmp -s "$doc/copyright" "$source_dir/debian/copyright" || fail "the package's copyright is not debian/copyright"
# debian/copyright holds the text of LICENSE from its permission notice on,
# in the copyright format's indented form.
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed -e 's/^$/./' -e 's/^/ /' >"$scratch/licence"
sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | diff -u "$scratch/licence" - ||
  fail "debian/copyright's licence text differs from LICENSE"
gzip -dc "$doc/changelog.gz" | cmp -s - "$source_dir/debian/changelog" ||
  fail "the package's changelog.gz is not debian/changelog"
[ "$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's latest version is not the package's $(dpkg-deb -f "$deb" Version)"

mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
not_root=""
[ "$(id -u)" -eq 0 ] || not_root=--force-not-root
# Machines that leave out manual pages and documents when installing
# (path-exclude) must not hide what this test checks.
dpkg_root() {
  # dpkg looks for ldconfig and start-stop-daemon on PATH, also for a user.
  # shellcheck disable=SC2086
  PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$root" $not_root \
    --path-include='/usr/share/man/man1/vaultix.1.gz' --path-include='/usr/share/doc/vaultix/*' "$@"
}
if ! dpkg_root -i "$deb" >"$scratch/dpkg.log" 2>&1; then
  cat "$scratch/dpkg.log" >&2
  [ -n "$not_root" ] && skip "not root, and dpkg cannot install into a scratch root here"
  fail "dpkg -i"
fi

tool=$root/usr/bin/vaultix
for file in "$tool" "$root/usr/share/man/man1/vaultix.1.gz" "$root/usr/share/doc/vaultix/README.md" \
            "$root/usr/share/doc/vaultix/docs/FORMAT.md" "$root/usr/share/doc/vaultix/docs/PERFORMANCE.md" \
            "$root/usr/share/doc/vaultix/copyright" "$root/usr/share/doc/vaultix/changelog.gz"; do
  [ -f "$file" ] || fail "the package did not install $file"
done

# The installed tool, with no terminal and its keys on standard input.
mkdir "$scratch/work"
cd "$scratch/work"
printf 'packaged\n' >note
printf 'E7\n7\n' | setsid -w "$tool" note >"$scratch/run.log" 2>&1 || fail "encryption ended with $?"
[ "$(wc -c <note)" -eq 17 ] || fail "the encrypted file is not 8 bytes longer"
printf 'D7\n' | setsid -w "$tool" note >>"$scratch/run.log" 2>&1 || fail "decryption ended with $?"
[ "$(cat note)" = packaged ] || fail "the decrypted file differs"
[ "$(ls -A)" = note ] || fail "files left beside the file: $(ls -A)"
cd "$scratch"

page=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/vaultix.1.gz" 2>"$scratch/man.err") ||
  fail "man -l failed: $(cat "$scratch/man.err")"
[ ! -s "$scratch/man.err" ] || fail "man warns: $(cat "$scratch/man.err")"
case $page in *"EXIT STATUS"*) ;; *) fail "the installed page lacks its EXIT STATUS" ;; esac

dpkg_root -r vaultix >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r"; }
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "files left after dpkg -r: $left"
[ "$(dpkg --root="$root" -s vaultix 2>/dev/null | sed -n 's/^Status: //p')" != "install ok installed" ] ||
  fail "dpkg still lists the package as installed"
echo "Debian package: installs, runs, reads and removes cleanly"
