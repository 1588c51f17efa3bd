#!/bin/sh
# The scripted example is in the README and in the manual page, with the
# output it prints. Both copies must be the same, and the example, run as
# written in an empty directory with the built tool on PATH, must print
# exactly that output and leave only its own file behind.
# Usage: scripted_example_test.sh SOURCE_DIR TOOL_DIR
set -eu
source_dir=$1
tool_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$source_dir/tests/docs/doc_blocks.sh"


readme_block "scripted example" "$source_dir/README.md" >"$scratch/readme.sh"
readme_block "scripted example output" "$source_dir/README.md" >"$scratch/readme.out"
manual_block "The scripted example: the same lines as in README.md, run as a test." "$source_dir/docs/vaultix.1" >"$scratch/manual.sh"
manual_block "The scripted example's output." "$source_dir/docs/vaultix.1" >"$scratch/manual.out"
[ -s "$scratch/readme.sh" ] && [ -s "$scratch/readme.out" ] || fail "README.md lacks the scripted example"
[ -s "$scratch/manual.sh" ] && [ -s "$scratch/manual.out" ] || fail "the manual page lacks the scripted example"
diff -u "$scratch/readme.sh" "$scratch/manual.sh" || fail "the two copies of the example differ"
diff -u "$scratch/readme.out" "$scratch/manual.out" || fail "the two copies of its output differ"

mkdir "$scratch/work"
cd "$scratch/work"
status=0
PATH="$tool_dir:$PATH" sh "$scratch/readme.sh" </dev/null >"$scratch/printed" 2>"$scratch/errors" || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/errors" >&2; fail "the example ended with $status"; }
diff -u "$scratch/readme.out" "$scratch/printed" || fail "the example printed something else"
[ "$(ls -A)" = notes.txt ] || fail "files left beside notes.txt: $(ls -A)"
echo "scripted example: runs as documented"
