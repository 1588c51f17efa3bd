#!/bin/sh
# Checks that every tracked C++ file (.cpp and .h) is as clang-format writes
# it with the project's .clang-format: `clang-format --dry-run -Werror` on
# each, naming the files it would change and how many lines of each.
# To format a file: clang-format -i FILE.
# Usage: check-format.sh
# Exit status: 0 every file formatted, 77 skipped (no clang-format 14, or not
# a git checkout), 1 some file is not.
set -eu
cd "$(dirname "$0")/.."

# Another major version of clang-format lays out some lines otherwise, so the
# check holds to the one Debian 12 has.
tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then tool=$candidate; break; fi
  done
fi
if [ -z "$tool" ] || ! command -v "$tool" >/dev/null 2>&1; then
  echo "${tool:-clang-format} not found (scripts/install-deps.sh test installs clang-format)"
  exit 77
fi
case $("$tool" --version) in
  *"version 14."*) ;;
  *) echo "$tool is not clang-format 14: $("$tool" --version)"; exit 77 ;;
esac
if ! files=$(git ls-files '*.cpp' '*.h' 2>/dev/null) || [ -z "$files" ]; then
  echo "not a git checkout: no list of tracked C++ files to check"
  exit 77
fi

bad_files=0
bad_lines=0
for file in $files; do
  if ! "$tool" --dry-run -Werror "$file" >/dev/null 2>&1; then
    lines=$("$tool" "$file" | diff "$file" - | grep -c '^<' || true)
    echo "not formatted: $file ($lines lines would change)"
    bad_files=$((bad_files + 1))
    bad_lines=$((bad_lines + lines))
  fi
done
count=$(echo "$files" | wc -l)
if [ "$bad_files" -ne 0 ]; then
  echo "$bad_files of $count files not formatted, $bad_lines lines would change (clang-format -i FILE formats one)"
  exit 1
fi
echo "all $count files formatted"
