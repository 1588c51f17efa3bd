#!/bin/sh
# Removes the files that `make install` listed in LIST (one path a line,
# DESTDIR included) and the list itself, then each directory it listed as
# made by the install (the lines ending in "/") once it is empty, deepest
# first. Nothing else is touched.
# Usage: uninstall.sh LIST
set -eu
list=$1
if [ ! -f "$list" ]; then
  echo "Nothing to uninstall: no list of installed files at $list (give make uninstall the PREFIX and DESTDIR of make install)." >&2
  exit 0
fi
# A directory's path is a part of every path inside it, so in reverse order
# each comes after what it holds.
directories=$(grep '/$' "$list" | sort -r || true)
while IFS= read -r path; do
  case $path in "" | */) continue ;; esac
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    echo "-- Removed: $path"
  else
    echo "-- Already gone: $path"
  fi
done <"$list"
rm -f -- "$list"
echo "-- Removed: $list"
# One that holds something else (put there after the install) stays.
printf '%s\n' "$directories" | while IFS= read -r directory; do
  [ -n "$directory" ] || continue
  if rmdir -- "$directory" 2>/dev/null; then echo "-- Removed: $directory"; fi
done
