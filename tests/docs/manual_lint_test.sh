#!/bin/sh
# The manual page draws no complaint from mandoc's linter nor from man's
# formatter, and has the sections a reader looks for.
# Usage: manual_lint_test.sh PAGE
set -eu
page=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

lint=$(mandoc -Tlint -Wstyle "$page" 2>&1) || fail "mandoc: $lint"
[ -z "$lint" ] || fail "mandoc: $lint"
warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man: $warnings"
[ -z "$warnings" ] || fail "man: $warnings"

for section in NAME SYNOPSIS DESCRIPTION SCRIPTING "EXIT STATUS" "WHEN SOMETHING GOES WRONG" \
               FILES ENVIRONMENT SECURITY EXAMPLES AUTHORS COPYRIGHT "SEE ALSO"; do
  grep -qx "\.SH \"*$section\"*" "$page" || fail "no section $section"
done
echo "manual page: lint-free"
