#!/bin/sh
# The real program without a terminal, as scripts run it: eight runs on
# eight files started together in one current directory all end well and
# leave nothing behind; a terminating signal (SIGTERM, SIGHUP) sent while the
# original is being wiped never takes the file's name away: the run ends
# with 255 and the file holds the whole result.
# Usage: many_runs_test.sh VAULTIX
set -u
vaultix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# sample NAME SIZE_KIB: a file of random bytes.
sample() {
  head -c "$(($2 * 1024))" /dev/urandom >"$1"
}

# encrypt FILE: encrypts FILE under the password 42, in FILE's directory.
encrypt() {
  (cd "$(dirname "$1")" && printf 'E42\n42\n' | setsid -w "$vaultix" "$(basename "$1")" >/dev/null)
}

# --- eight runs in one directory ---
mkdir "$work/together" "$work/side"
n=1
while [ $n -le 8 ]; do
  sample "$work/together/file$n" $((2048 + n * 256))
  cp "$work/together/file$n" "$work/side/file$n"
  n=$((n + 1))
done
pids=""
n=1
while [ $n -le 8 ]; do
  (cd "$work/together" && printf 'E42\n42\n' | setsid -w "$vaultix" "file$n" >"$work/out$n" 2>&1; echo $? >"$work/status$n") &
  pids="$pids $!"
  n=$((n + 1))
done
wait $pids
n=1
while [ $n -le 8 ]; do
  status=$(cat "$work/status$n")
  [ "$status" -eq 0 ] || fail "run $n of 8 ended with $status: $(tail -n 3 "$work/out$n")"
  n=$((n + 1))
done
listed=$(ls -A "$work/together" | tr '\n' ' ')
[ "$listed" = "file1 file2 file3 file4 file5 file6 file7 file8 " ] || fail "left in the directory: $listed"
n=1
while [ $n -le 8 ]; do
  (cd "$work/together" && printf 'D42\n' | setsid -w "$vaultix" "file$n" >/dev/null) || fail "file$n does not decrypt"
  cmp -s "$work/together/file$n" "$work/side/file$n" || fail "file$n is not the original after decryption"
  n=$((n + 1))
done
echo "eight runs together: done"

# --- a terminating signal during the wipe ---
sample "$work/big" $((96 * 1024))
mkdir "$work/expected"
cp "$work/big" "$work/expected/big"
encrypt "$work/expected/big" || fail "the expected result could not be made"
# (SIGINT and SIGQUIT stay ignored in a background job of a script, as its
# shell leaves them.)
for signal in TERM HUP; do
  mkdir "$work/$signal"
  cp "$work/big" "$work/$signal/big"
  cd "$work/$signal" || exit 1
  printf 'E42\n42\n' | setsid -w "$vaultix" big >/dev/null 2>&1 &
  pid=$!
  # The original is named "~" while it is overwritten.
  tries=0
  until [ -e ./~ ] || ! kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
  done
  if [ -e ./~ ]; then
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 255 ] || fail "SIG$signal during the wipe: status $status"
    listed=$(ls -A . | tr '\n' ' ')
    [ "$listed" = "big " ] || fail "SIG$signal during the wipe left: $listed"
    cmp -s big "$work/expected/big" || fail "SIG$signal during the wipe: the file is not the whole result"
    echo "SIG$signal during the wipe: status $status, the file holds the result"
  else
    wait "$pid"
    fail "SIG$signal: the run ended before its wipe could be seen"
  fi
  cd "$work" || exit 1
done

[ "$failures" -eq 0 ]
