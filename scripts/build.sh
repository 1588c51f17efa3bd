#!/bin/sh
# Configures a build tree and builds one target in it, quietly: ninja's lines
# show only when it builds something or fails, never the lines of a build
# with nothing to do, so `make run` shows nothing but the tool's own screen.
# Usage: build.sh DIR TARGET [cmake options...]
set -eu
dir=$1
target=$2
shift 2
# A toolchain file is read on the first configure only: no warning that it went unused later.
cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli "$@" >/dev/null
status=$(mktemp)
trap 'rm -f "$status"' EXIT
{ cmake --build "$dir" --target "$target" 2>&1; echo $? >"$status"; } |
  grep --line-buffered -v -e '^\[0/[0-9]*\] Re-checking globbed directories\.\.\.$' -e '^ninja: no work to do\.$' ||
  true
exit "$(cat "$status")"
