#!/bin/sh
# The commands the README and the manual page give for the names `~` and
# `~~~~~~~~.~~~` are safe to type as written: each one, run by the shell in a
# directory staged as a stopped run leaves it (with a home directory of its
# own), does to the run's files what it says and nothing to the home
# directory, and names those files with ./ before them (a bare ~ is the home
# directory to the shell). The blocks that finish and undo a run by hand are
# the same in both documents, and run one after the other, leave the file as
# they say, with the permissions it should have (the staged files are 0600,
# as the wipe leaves the original); with the file's name taken meanwhile (by
# a directory, a file or a symbolic link), their move goes neither into it
# nor over it, and their chmod changes neither it nor what a link leads to.
# Usage: typed_commands_test.sh SOURCE_DIR
set -eu
source_dir=$1
readme=$source_dir/README.md
page=$source_dir/docs/vaultix.1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

. "$source_dir/tests/docs/doc_blocks.sh"



# The commands given inline: the README's code spans and the manual's bold
# words (those that start with rm or mv are kept).
inline_commands() {
  grep -o '`[^`]*`' "$readme" | tr -d '`'
  grep -E '^\.(B|BR|RB|BI|IB) ' "$page" | grep -o '"[^"]*"' | tr -d '"' | unescape
}

# stage DIR: the current directory of a run on notes.txt that kept its result
# as qrachrdo.nfw and its original as ~~~~~~~~.~~~, with a wiped ~ beside it.
stage() {
  rm -rf "$1"
  mkdir -p "$1"
  printf 'result\n' >"$1/qrachrdo.nfw"
  printf 'original\n' >"$1/~~~~~~~~.~~~"
  printf 'wiped\n' >"$1/~"
  chmod 600 "$1"/*
}

home=$scratch/home
mkdir "$home"
echo "the user's own" >"$home/keep"
work=$scratch/work

# moved_by BLOCK: the file the block's move gives the file's name.
moved_by() { awk '$1 == "mv" && $NF == "notes.txt" { print $(NF - 1) }' "$1" | tr -d "'"; }

# in_stage COMMAND: COMMAND run by the shell in the staged directory, with
# the scratch home directory as HOME.
in_stage() { (cd "$work" && HOME=$home sh -c "$1"); }

# words COMMAND: the words of COMMAND after the shell has expanded them there.
words() { (cd "$work" && HOME=$home sh -c 'eval "set -- $1"; shift; for w; do printf "%s\n" "$w"; done' sh "$1"); }

# check_command COMMAND: run alone, does what it says to the staged files.
check_command() {
  stage "$work"
  words "$1" >"$scratch/words"
  while IFS= read -r word; do
    case $word in
      ./*) ;;
      *~*) fail "'$1' names a run's file without ./ before it: $word" ;;
    esac
  done <"$scratch/words"
  in_stage "$1" >"$scratch/out" 2>&1 || fail "'$1' failed: $(cat "$scratch/out")"
  [ "$(cat "$home/keep" 2>/dev/null)" = "the user's own" ] || fail "'$1' changed the home directory"
  case $1 in
    rm\ *)
      while IFS= read -r word; do
        [ ! -e "$work/$word" ] || fail "'$1' left $word"
        [ -f "$scratch/before/$word" ] || fail "'$1' removes $word, which is not a file of the run"
      done <"$scratch/words" ;;
    mv\ *)
      grep -v '^-' "$scratch/words" >"$scratch/names"
      [ "$(wc -l <"$scratch/names")" -eq 2 ] || fail "'$1' is not a move of one file"
      from=$(sed -n 1p "$scratch/names")
      to=$(sed -n 2p "$scratch/names")
      [ ! -e "$work/$from" ] || fail "'$1' left $from"
      cmp -s "$work/$to" "$scratch/before/$from" || fail "'$1' did not move $from to $to" ;;
    *) fail "'$1' is no command this test knows" ;;
  esac
}

stage "$scratch/before"
inline_commands | grep -E '^(rm|mv) ' | sort -u >"$scratch/commands"
grep -q '~' "$scratch/commands" || fail "the documents give no command for ~ or ~~~~~~~~.~~~"
for name in '~' '~~~~~~~~.~~~'; do
  grep -qF "rm ./$name" "$scratch/commands" || grep -qF "rm ./'$name'" "$scratch/commands" ||
    fail "no command removes $name"
done
while IFS= read -r command; do
  check_command "$command"
done <"$scratch/commands"

# The blocks, the same in both documents, each run as a script.
for block in "finishing by hand" "undoing by hand"; do
  readme_block "$block" "$readme" >"$scratch/readme.sh"
  manual_block "$(echo "$block" | sed 's/^./\U&/'): the same lines as in README.md, run as a test." "$page" >"$scratch/manual.sh"
  [ -s "$scratch/readme.sh" ] || fail "README.md lacks the block for $block"
  diff -u "$scratch/readme.sh" "$scratch/manual.sh" || fail "the two copies of the block for $block differ"
  while IFS= read -r command; do
    case $command in rm\ *|mv\ *) check_command "$command" ;; esac
  done <"$scratch/readme.sh"
  stage "$work"
  in_stage "$(cat "$scratch/readme.sh")" >"$scratch/out" 2>&1 || fail "the block for $block failed: $(cat "$scratch/out")"
  [ "$(cat "$home/keep")" = "the user's own" ] || fail "the block for $block changed the home directory"
  case $block in
    finishing*)
      [ "$(cat "$work/notes.txt")" = result ] || fail "after finishing, notes.txt is not the result"
      [ "$(stat -c %a "$work/notes.txt")" = 640 ] || fail "after finishing, notes.txt is not mode 640"
      [ "$(ls -A "$work" | sort | tr '\n' ' ')" = "notes.txt ~ " ] || fail "after finishing: $(ls -A "$work")" ;;
    undoing*)
      [ "$(cat "$work/notes.txt")" = original ] || fail "after undoing, notes.txt is not the original"
      [ "$(stat -c %a "$work/notes.txt")" = 640 ] || fail "after undoing, notes.txt is not mode 640"
      [ "$(ls -A "$work" | sort | tr '\n' ' ')" = "notes.txt ~ " ] || fail "after undoing: $(ls -A "$work")" ;;
  esac
  # Whatever took the file's name meanwhile (another user's directory, file
  # or link), the block's move neither goes into it nor over it, and its
  # chmod, which would follow a link, is not given.
  moved=$(moved_by "$scratch/readme.sh")
  [ -n "$moved" ] || fail "the block for $block moves nothing to notes.txt"
  for taken in directory file link; do
    stage "$work"
    printf 'mine\n' >"$scratch/mine"
    chmod 600 "$scratch/mine"
    case $taken in
      directory) mkdir "$work/notes.txt" ;;
      file) printf 'theirs\n' >"$work/notes.txt" && chmod 644 "$work/notes.txt" ;;
      link) ln -s "$scratch/mine" "$work/notes.txt" ;;
    esac
    in_stage "$(cat "$scratch/readme.sh")" >"$scratch/out" 2>&1 || true
    ! grep -q renamed "$scratch/out" || fail "the block for $block says it moved onto a $taken: $(cat "$scratch/out")"
    case $taken in
      directory) [ -z "$(ls -A "$work/notes.txt")" ] || fail "the block for $block moved into a directory" ;;
      file) [ "$(cat "$work/notes.txt")" = theirs ] || fail "the block for $block moved over a file"
        [ "$(stat -c %a "$work/notes.txt")" = 644 ] || fail "the block for $block changed the mode of a file" ;;
      link) [ -L "$work/notes.txt" ] && [ "$(cat "$scratch/mine")" = mine ] || fail "the block for $block moved over a link"
        [ "$(stat -c %a "$scratch/mine")" = 600 ] || fail "the block for $block changed the mode of what a link leads to" ;;
    esac
    # What was to take the name stays where it was (the undoing block goes on
    # to remove the result, but the original is kept).
    cmp -s "$work/$moved" "$scratch/before/$moved" || fail "the block for $block lost $moved"
  done
done
echo "typed commands: $(wc -l <"$scratch/commands") commands and two blocks do as they say"
