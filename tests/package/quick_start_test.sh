#!/bin/sh
# The quick start's `make run FILE=...`, started from another directory with
# make -C: the file named is the one where the user stands, and the run makes
# its temporary file there, not in the source tree. With the tool built, all
# it shows is the tool's own screen, no line of the build.
# Usage: quick_start_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$scratch"
echo "Meet at noon." >notes.txt
before=$(ls -A "$source_dir")
status=0
printf 'E1\n1\n' | setsid -w make --no-print-directory -C "$source_dir" BUILD_DIR="$build_dir" run FILE=notes.txt \
  >"$scratch/run.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/run.log" >&2; fail "make run ended with $status"; }
grep -q "Done!" "$scratch/run.log" || fail "no Done! from the run"
[ "$(head -n 1 "$scratch/run.log")" = "VAULTIX v2.7  File Encryption" ] ||
  { cat "$scratch/run.log" >&2; fail "make run shows more than the tool's screen"; }
[ "$(wc -c <notes.txt)" -eq 22 ] || fail "notes.txt here was not encrypted"
[ "$(ls -A)" = "notes.txt
run.log" ] || fail "files left here: $(ls -A)"
[ "$(ls -A "$source_dir")" = "$before" ] || fail "the run left files in the source tree"
echo "quick start: make run works where the user stands"
