#!/bin/sh
# Gives the Wine prefix PREFIX a second drive LETTER on a file system of its
# own (a small tmpfs mounted on DIR), so a test can move a file to another
# drive. Mounting needs root: without it the drive is left out and the tests
# that need it say they are skipped.
# Usage: wine-drive.sh mount|unmount PREFIX DIR LETTER
set -u
action=$1 prefix=$2 dir=$3 letter=$4
link="$prefix/dosdevices/$letter:"
case $action in
  mount)
    mkdir -p "$dir" "$prefix/dosdevices"
    if ! mountpoint -q "$dir"; then
      if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=16m,mode=0777 vaultix-drive "$dir" 2>/dev/null; then
        rm -f "$link"
        echo "no drive $letter: mounting a tmpfs needs root"
        exit 0
      fi
    fi
    ln -sfn "$dir" "$link"
    ;;
  unmount)
    rm -f "$link"
    if mountpoint -q "$dir"; then umount "$dir"; fi
    rmdir "$dir" 2>/dev/null
    exit 0
    ;;
  *)
    echo "usage: $0 mount|unmount PREFIX DIR LETTER" >&2
    exit 2
    ;;
esac
