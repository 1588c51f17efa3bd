#!/bin/sh
# Runs a Windows program under Wine in the Wine prefix PREFIX (a folder of
# the build tree), made at its first use.
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# No display is needed for console programs, and none is used: this also runs
# as root with no standard input. Wine's own messages are off.
set -eu
# Wine takes only an absolute prefix.
mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)
shift
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One set-up at a time when tests start in parallel; the set-up is done
  # once the server that wrote the registry has ended.
  flock "$WINEPREFIX/.setup.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { "$1" wineboot -i && "$2" -w; }' sh "$wine" "$server" \
    </dev/null >/dev/null 2>&1
fi
exec "$wine" "$@"
