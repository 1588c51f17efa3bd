#!/bin/sh
# Puts what the build tree BUILD installs (cmake --install) in place under
# $DESTDIR and PREFIX, every mode set whatever the caller's umask
# (directories and the tool 0755, every other file 0644), and adds to LIST
# (a path with DESTDIR in it) each file it put there and, ending in "/", each
# directory it had to make, so that scripts/uninstall.sh removes exactly
# those. Directories that were there already keep their modes.
# Usage: install.sh BUILD PREFIX LIST
set -eu
build=$1
prefix=$2
list=$3
destdir=${DESTDIR:-}
# mkdir gives a new directory the umask's mode: with this one, 0755.
umask 022
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# made_directories PATH...: each directory on the way to each PATH, from the
# nearest up, that does not exist yet, with a "/" after it.
made_directories() {
  for path; do
    directory=${path%/*}
    while [ -n "$directory" ] && [ ! -d "$directory" ]; do
      echo "$directory/"
      directory=${directory%/*}
    done
  done
}

# What the install will put where, found by installing into a scratch root
# first; then the directories it will have to make, before it makes them.
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
awk -v destdir="$destdir" '{ print destdir $0 }' "$build/install_manifest.txt" >"$stage/files"
# shellcheck disable=SC2046
made_directories $(cat "$stage/files") "$list" >"$stage/directories"

DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
mkdir -p "${list%/*}"
{ cat "$stage/files" "$stage/directories"; cat "$list" 2>/dev/null || true; } | sort -u >"$list.new"
chmod 644 "$list.new"
mv "$list.new" "$list"
