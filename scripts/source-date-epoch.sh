#!/bin/sh
# Prints the time the package's files are dated with (SOURCE_DATE_EPOCH), so
# that the package built from the same sources has the same bytes wherever,
# whenever and by whomever it is built: the value the environment gives, else
# the time of this checkout's last commit, else (no git checkout: an unpacked
# archive, say) the date of the latest entry of debian/changelog.
# Usage: source-date-epoch.sh
set -eu
cd "$(dirname "$0")/.."
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
  exit 0
fi
# Only this project's own checkout: not one it was unpacked into.
top=$(git rev-parse --show-toplevel 2>/dev/null || true)
if [ "$top" = "$(pwd -P)" ] && commit=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$commit" ]; then
  echo "$commit"
  exit 0
fi
dpkg-parsechangelog -l debian/changelog -S Timestamp
