#!/bin/sh
# Removes the files that `make install` listed in LIST (one path a line,
# DESTDIR included), then the documents' own directory once it is empty, and
# the list itself with its directory. Nothing else is touched.
# Usage: uninstall.sh LIST
set -eu
list=$1
if [ ! -f "$list" ]; then
  echo "Nothing to uninstall: no list of installed files at $list (give make uninstall the PREFIX and DESTDIR of make install)." >&2
  exit 0
fi
while IFS= read -r path; do
  [ -n "$path" ] || continue
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    echo "-- Removed: $path"
  else
    echo "-- Already gone: $path"
  fi
  # The documents' directories go once empty: docs/, then vaultix/ itself.
  case $path in
    */share/doc/vaultix/docs/*)
      rmdir -- "${path%/*}" 2>/dev/null || true
      rmdir -- "${path%/docs/*}" 2>/dev/null || true ;;
    */share/doc/vaultix/*) rmdir -- "${path%/*}" 2>/dev/null || true ;;
  esac
done <"$list"
rm -f -- "$list"
rmdir -- "${list%/*}" 2>/dev/null || true
echo "-- Removed: $list"
