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
# Wine turns the console's characters into the terminal's through the
# locale's character set; with no locale at all (a fresh root shell) that is
# ASCII and every other character a question mark. A Windows console shows
# them all, and the terminal that shows them is UTF-8 as a rule, so a shell
# with no locale gets a UTF-8 one. A locale that is set is kept.
if [ -z "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ]; then
  LC_CTYPE=C.UTF-8
  export LC_CTYPE
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # One set-up at a time when tests start in parallel; the set-up is done
  # once the server that wrote the registry has ended.
  flock "$WINEPREFIX/.setup.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { "$1" wineboot -i && "$2" -w; }' sh "$wine" "$server" \
    </dev/null >/dev/null 2>&1
fi
# Wine's console sets the terminal raw, and a Wine ended by a signal leaves it
# so: its modes are saved here and put back however Wine ends. Wine runs as a
# child, so that a TERM or HUP sent to this script reaches it too (Wine gives
# a Windows program no event for them: it ends at once, as on SIGKILL), after
# which the script ends by the same signal. The terminal's own keys (Ctrl+C,
# Ctrl+\) go to the whole process group: Wine takes them, the script not.
modes=
if [ -t 0 ]; then modes=$(stty -g 2>/dev/null) || modes=; fi
restore() {
  if [ -n "$modes" ]; then stty "$modes" 2>/dev/null || :; fi
}
child=
forward() {
  trap - "$1"
  if [ -n "$child" ]; then
    kill "-$1" "$child" 2>/dev/null || :
    wait "$child" || :
  fi
  restore
  kill "-$1" $$
}
trap 'forward TERM' TERM
trap 'forward HUP' HUP
trap '' INT QUIT
# A command started with & reads /dev/null unless told otherwise.
exec 3<&0
"$wine" "$@" <&3 3<&- &
child=$!
exec 3<&-
status=0
wait "$child" || status=$?
restore
exit "$status"
