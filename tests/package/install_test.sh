#!/bin/sh
# `make install` puts the tool, its manual page, its documents, its licence
# and its changelog under DESTDIR and PREFIX (default /usr/local), with the
# list of what it installed; under umask 077 too, its directories and the
# tool are 0755 and its other files 0644, while directories that were there
# keep their own modes. `make uninstall` with the same DESTDIR and PREFIX
# removes exactly those files and the directories the install made, also
# after two installs and without a build tree (as after `make clean`), and
# leaves a file of someone else's and the directories that were there alone.
# Installed under ~/.local, the tool is on the PATH of the next login shell
# (Debian's ~/.profile adds ~/.local/bin if it exists then), as the README
# says.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() { echo "FAIL: $*" >&2; exit 1; }

make_in_tree() { (umask 077 && make -s -C "$source_dir" BUILD_DIR="$build_dir" "$@") >"$scratch/make.log" 2>&1 ||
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
chmod 700 "$root/usr/local/share/doc"

make_in_tree install DESTDIR="$root"
make_in_tree install DESTDIR="$root" PREFIX=/opt/vaultix
make_in_tree install DESTDIR="$root" PREFIX=/opt/vaultix
{ expected_files /usr/local; expected_files /opt/vaultix; echo "$root/usr/local/share/doc/other.txt"; } |
  sort >"$scratch/expected"
files_in_root >"$scratch/found"
diff -u "$scratch/expected" "$scratch/found" || fail "installed files differ"
[ -x "$root/opt/vaultix/bin/vaultix" ] || fail "the installed tool is not executable"
# Modes, whatever the umask: those the install made, and those that were there.
made="$root/opt $root/usr/local/bin $root/usr/local/share/doc/vaultix $root/usr/local/share/man $root/usr/local/share/vaultix"
# shellcheck disable=SC2086
{ find $made -type d ! -perm 755; find $made -type f -name vaultix ! -perm 755
  find $made -type f ! -name vaultix ! -perm 644; } >"$scratch/modes"
[ ! -s "$scratch/modes" ] || fail "installed with other modes: $(cat "$scratch/modes")"
[ "$(stat -c %a "$root/usr/local/share/doc")" = 700 ] || fail "the install changed the mode of a directory that was there"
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
# The directories the installs made are gone; those that were there stay.
printf '%s\n' "$root" "$root/usr" "$root/usr/local" "$root/usr/local/share" "$root/usr/local/share/doc" |
  sort >"$scratch/expected"
find "$root" -type d | sort >"$scratch/found"
diff -u "$scratch/expected" "$scratch/found" || fail "uninstall left directories the install made, or removed others"

# For the user alone, under ~/.local: on the PATH from the next login on.
home=$scratch/home
mkdir "$home"
if grep -q '\.local/bin' /etc/skel/.profile 2>/dev/null; then
  cp /etc/skel/.profile "$home/.profile"
  login_path() { env -i HOME="$home" sh -l -c 'echo "$PATH"'; }
  case :$(login_path): in *":$home/.local/bin:"*) fail "~/.local/bin is on the PATH before the install" ;; esac
  make_in_tree install PREFIX="$home/.local"
  [ -x "$home/.local/bin/vaultix" ] || fail "make install PREFIX=\$HOME/.local put no tool in ~/.local/bin"
  case :$(login_path): in *":$home/.local/bin:"*) ;; *) fail "~/.local/bin is not on the next login's PATH" ;; esac
  make_in_tree uninstall PREFIX="$home/.local"
  [ "$(ls -A "$home")" = .profile ] || fail "uninstall left in the home directory: $(ls -A "$home")"
else
  echo "no Debian ~/.profile in /etc/skel: the PATH after an install under ~/.local is not checked"
fi
echo "install and uninstall: as expected"
