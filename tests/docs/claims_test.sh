#!/bin/sh
# What the README and the manual page claim of the program, checked on the
# built tool without a terminal (its keys on standard input, as in their
# Scripting section):
# - the dialogue never shows the file's name; a refusal shows it in capitals;
#   control and format characters in it show as the replacement character;
# - an encrypted file with a byte of its contents changed decrypts with
#   "Done!" and status 0 to a plaintext with one byte changed, while a change
#   in the trailer is noticed (a wrong password, a file not encrypted);
# - the keys of each prompt: what goes on, what quits (Esc, the end of the
#   input, any key at the last two prompts), and that Ctrl+C, Ctrl+\, Ctrl+Z,
#   Ctrl+S and Ctrl+Q are keys like any other;
# - a name typed whose directory is missing or not a directory, that is too
#   long, or whose links loop names no file (status 1), never error 3;
# - a run a script started in the background ignores SIGINT and SIGQUIT
#   (the shell started it so) and SIGTERM ends it with 255.
# Usage: claims_test.sh TOOL
set -eu
tool=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$scratch"

# run KEYS FILE: the tool on FILE with KEYS (printf's escapes) on standard
# input; its output in out, its status in $status.
run() {
  status=0
  printf "$1" | setsid -w "$tool" "$2" >out 2>&1 || status=$?
}

plain='Meet at noon.\n'
printf "$plain" >notes.txt
cp notes.txt plain.copy

# The name: nowhere in a whole run, in capitals in a refusal.
run 'E42\n42\n' notes.txt
[ "$status" -eq 0 ] || fail "encryption ended with $status: $(cat out)"
! grep -qi notes out || fail "the dialogue shows the name: $(cat out)"
run '' missing.txt
[ "$status" -eq 1 ] && grep -qx 'MISSING.TXT does not exist in current path!' out ||
  fail "the refusal of a missing file: $status, $(cat out)"
# Without a terminal too, a name's control and format characters (here ESC,
# the C1 control CSI and U+202E, which turns the rest of a line around) are
# shown as the replacement character, their bytes never written.
status=0
LC_ALL=C.UTF-8 setsid -w "$tool" "$(printf 'e\033[2Jc\302\233r\342\200\256txt.exe')" </dev/null >out 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -qxF "$(printf 'E\357\277\275[2JC\357\277\275R\357\277\275TXT.EXE does not exist in current path!')" out ||
  fail "a name with control and format characters without a terminal: $status, $(od -c out)"
cp notes.txt encrypted.copy

# A changed byte of the contents passes unnoticed: Done!, status 0, and one
# byte of the plaintext changed.
cp encrypted.copy notes.txt
printf '\377' | dd of=notes.txt bs=1 seek=3 conv=notrunc status=none
run 'D42\n' notes.txt
[ "$status" -eq 0 ] && grep -q 'Done!' out || fail "a changed byte was noticed: $status, $(cat out)"
[ "$(cmp -l notes.txt plain.copy | wc -l)" -eq 1 ] || fail "not one byte of the plaintext changed"
# A change in the trailer (its last byte is the check value's, its first the
# magic's) is noticed.
size=$(wc -c <encrypted.copy)
for change in "$((size - 1)) Incorrect Password!" "$((size - 8)) File NOT encrypted with VAULTIX v2.7"; do
  cp encrypted.copy notes.txt
  printf '\377' | dd of=notes.txt bs=1 seek="${change%% *}" conv=notrunc status=none
  run 'D42\n' notes.txt
  [ "$status" -eq 1 ] && grep -qx "${change#* }" out || fail "a changed trailer byte: $status, $(cat out)"
done

# The keys of each prompt, on a plain file (E) and on the encrypted one (D):
# KEYS, the status, and whether the file is then encrypted, plain or as before.
# \003 is Ctrl+C, \034 Ctrl+\, \032 Ctrl+Z, \023 Ctrl+S, \021 Ctrl+Q.
signal_keys='\003\034\032\023\021'
while IFS='|' read -r file keys expected_status expected_file why; do
  if [ "$file" = plain ]; then cp plain.copy notes.txt; else cp encrypted.copy notes.txt; fi
  cp notes.txt before
  run "$keys" notes.txt
  [ "$status" -eq "$expected_status" ] || fail "$why: status $status, not $expected_status: $(cat out)"
  case $expected_file in
    same) cmp -s notes.txt before || fail "$why: the file changed" ;;
    plain) cmp -s notes.txt plain.copy || fail "$why: the file is not the plaintext" ;;
    encrypted) [ "$(wc -c <notes.txt)" -eq "$size" ] && ! cmp -s notes.txt plain.copy ||
                 fail "$why: the file is not encrypted" ;;
  esac
done <<CASES
plain|${signal_keys}xE${signal_keys}4${signal_keys}2\n42\n|0|encrypted|the mode prompt and the password fields ignore other keys
plain|e42\n42\n|0|encrypted|the mode key in either case
plain|\033|1|same|Esc at the mode prompt quits
plain||1|same|the end of the input at the mode prompt quits
plain|E4\033|1|same|Esc in the password field quits
plain|E42\n4\033|1|same|Esc in the verification field quits
plain|E42\n|1|same|the end of the input in the verification field quits
plain|D1\n\003E1\n1\n|1|same|at File NOT encrypted any key quits, Ctrl+C too
encrypted|D17\n\00342\n|0|plain|at Incorrect Password! any key but Esc asks again, Ctrl+C too
encrypted|D17\n\033|1|same|at Incorrect Password! Esc quits
encrypted|d42\n|0|plain|the mode key in either case, decryption
CASES
# Names that lead nowhere: no such file, whatever the reason.
ln -s loop.a loop.b
ln -s loop.b loop.a
long=$(printf '%0300d' 0)
for name in nowhere/notes.txt notes.txt/inside loop.a "$long" "$scratch/$long/notes.txt"; do
  run 'E42\n42\n' "$name"
  [ "$status" -eq 1 ] && grep -q 'does not exist in current path!$' out ||
    fail "the name ${name#"$scratch/"} gives $status: $(cat out)"
done

# background_run SIGNAL KEYS: the tool started in the background on a plain
# notes.txt, as a script does, sent SIGNAL at its first prompt, then given
# KEYS and the end of its input; its status in $status.
mkfifo keys
background_run() {
  cp plain.copy notes.txt
  setsid "$tool" notes.txt <keys >out 2>&1 &
  job=$!
  exec 3>keys
  tries=0
  until grep -q 'Encrypt/Decrypt?' out; do
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || fail "the background run never asked: $(cat out)"
    sleep 0.1
  done
  kill "-$1" "$job"
  # A run the signal ended reads no keys: the write may meet a closed pipe.
  (printf "$2" >&3) 2>/dev/null || true
  exec 3>&-
  status=0
  wait "$job" || status=$?
}
background_run INT 'E42\n42\n'
[ "$status" -eq 0 ] || fail "SIGINT reached a background run: status $status, $(cat out)"
background_run QUIT 'E42\n42\n'
[ "$status" -eq 0 ] || fail "SIGQUIT reached a background run: status $status, $(cat out)"
background_run TERM ''
[ "$status" -eq 255 ] && cmp -s notes.txt plain.copy || fail "SIGTERM to a background run: status $status"

echo "claims: the name, a changed byte, the keys of each prompt, names that lead nowhere and signals to a background run are as documented"
