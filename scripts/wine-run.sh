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
# child with HUP ignored: a closed terminal ends Wine's console, which the tool
# takes as its console's close (the break request of a closed console window).
# Wine gives a Windows program no event for a TERM: one sent to this script,
# or a HUP while the terminal stays, is passed on to Wine as a TERM, which ends
# it at once, as on SIGKILL, and the script then ends by that signal. The
# terminal's own keys (Ctrl+C, Ctrl+\) go to the whole process group: Wine
# takes them, the script not. Without a terminal there is nothing to put
# back, and the script becomes Wine itself.
modes=
if [ -t 0 ]; then modes=$(stty -g 2>/dev/null) || modes=; fi
if [ -z "$modes" ]; then exec "$wine" "$@"; fi
restore() {
  stty "$modes" 2>/dev/null || :
}
child=
stop() {
  trap - "$1"
  if [ "$1" = HUP ] && ! stty -g >/dev/null 2>&1; then
    # The terminal is gone: the tool ends as for a close, with its own status.
    status=0
    wait "$child" || status=$?
    exit "$status"
  fi
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || :
    wait "$child" || :
  fi
  restore
  kill "-$1" $$
}
trap 'stop TERM' TERM
trap '' INT QUIT HUP
# A command started with & reads /dev/null unless told otherwise.
exec 3<&0
"$wine" "$@" <&3 3<&- &
child=$!
exec 3<&-
trap 'stop HUP' HUP
status=0
wait "$child" || status=$?
restore
exit "$status"
