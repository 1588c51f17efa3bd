#!/bin/bash
# Power cuts on a real kernel. Encrypting and decrypting runs of the real tool
# work on ext4 file systems on loop devices; at a spread of moments of each
# run the file system is shut down without flushing its journal (what was not
# yet committed is lost, as in a power cut), the run is killed, the file
# system unmounted, checked and mounted again. Then the data must be where the
# README's recovery table says:
#   - the file under its own name is the whole original (its permissions as
#     before) or the whole result; or else
#   - it is gone, the complete result lies under the temporary name (eight
#     letters a-y, a dot, three letters), and the original is whole as
#     ~~~~~~~~.~~~, or under ~ (perhaps partly overwritten), or wiped;
#   - never both lost, never anything else under the file's name.
# The run is then finished by hand as the README says (or its leftovers
# removed), and a second run on the file must succeed.
#
# Usage: power_cut_test.sh TOOL CUTTER
#   TOOL    the vaultix to run
#   CUTTER  the power_cut helper (waits for a moment of the run, shuts the
#           file system down, says what the run was doing)
# Environment: POWER_CUT_LANES (file systems worked on at once, default 4);
# POWER_CUT_LOG, a file to get every cut's line; POWER_CUT_ONLY, one line of
# the plan below to run alone (as a failure printed it, up to the "|"), and
# POWER_CUT_REPEAT, how many times (default 1).
# Needs root, loop devices, mkfs.ext4, e2fsck, setsid and strace; exits 77
# with the reason where any is missing.
set -u
tool=$(readlink -f "$1")
cutter=$(readlink -f "$2")
lanes=${POWER_CUT_LANES:-4}
file_name=notes.dat

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "power cuts need root (loop devices, mounts)"
[ -e /dev/loop-control ] || skip "no /dev/loop-control: no loop devices here"
for command in mkfs.ext4 e2fsck losetup mount umount setsid strace cmp; do
  command -v "$command" >/dev/null || skip "$command is not installed"
done

scratch=$(mktemp -d /var/tmp/vaultix-powercut.XXXXXX)
lane_pids=""
# Every exit takes the mounts and loop devices down: each lane lists its own
# in $scratch/devices as "LOOP MOUNT".
cleanup() {
  for pid in $lane_pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  if [ -f "$scratch/devices" ]; then
    while read -r loop mount; do
      umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null
      losetup -d "$loop" 2>/dev/null
    done <"$scratch/devices"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- Known plaintexts and their ciphertexts, made on another file system ---
sizes="3 24 160"  # MiB
for size in $sizes; do
  head -c "$((size * 1024 * 1024 + size * 977))" /dev/urandom >"$scratch/plain.$size"
  cp "$scratch/plain.$size" "$scratch/cipher.$size"
  (cd "$scratch" && printf 'E42\n42\n' | setsid -w "$tool" "cipher.$size" >/dev/null) ||
    { echo "FAIL: encrypting the reference file of $size MiB"; exit 1; }
done
printf 'E42\n42\n' >"$scratch/keys.encrypt"
printf 'D42\n' >"$scratch/keys.decrypt"

# --- One ext4 file system per lane ---
# make_file_system LANE: a sparse image, formatted, on a loop device, mounted
# at $scratch/mnt.LANE.
make_file_system() {
  local image=$scratch/image.$1 mount=$scratch/mnt.$1 loop
  truncate -s 1G "$image" && mkfs.ext4 -q -F "$image" >/dev/null 2>&1 || skip "mkfs.ext4 failed on $image"
  loop=$(losetup -f --show "$image" 2>/dev/null) || skip "losetup failed: no free loop device, or none allowed here"
  mkdir -p "$mount"
  echo "$loop $mount" >>"$scratch/devices"
  mount -t ext4 "$loop" "$mount" 2>/dev/null || skip "mounting ext4 from $loop failed (a container without mounts?)"
  echo "$loop" >"$scratch/loop.$1"
}
for lane in $(seq 1 "$lanes"); do make_file_system "$lane"; done

# elapsed_ms COMMAND...: runs it and prints its wall time in milliseconds.
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# run_tool CWD FILE KEYS: one whole run; its output in $scratch/run.out, its
# exit status in $scratch/run.status.
run_tool() {
  (cd "$1" && setsid -w "$tool" "$2" <"$3" >"$scratch/run.out" 2>&1)
  echo $? >"$scratch/run.status"
}

# --- The length of a whole run, measured on the loop file system ---
mount1=$scratch/mnt.1
declare -A run_ms
for size in $sizes; do
  for direction in encrypt decrypt; do
    if [ "$direction" = encrypt ]; then from=plain; to=cipher; else from=cipher; to=plain; fi
    cp "$scratch/$from.$size" "$mount1/$file_name" && sync -f "$mount1"
    ms=$(elapsed_ms run_tool "$mount1" "$file_name" "$scratch/keys.$direction")
    [ "$(cat "$scratch/run.status")" -eq 0 ] && cmp -s "$mount1/$file_name" "$scratch/$to.$size" ||
      { echo "FAIL: a whole $direction run of $size MiB did not give the known result"; exit 1; }
    run_ms[$direction.$size]=$ms
    echo "a whole $direction run of $size MiB takes $ms ms"
  done
done
rm -f "$mount1/$file_name"

# --- The cuts ---
# Each line of the plan: SIZE DIRECTION PLACE DELAY_MS AIM AFTER_MS TRACE
#   PLACE  "here": the file in the current directory; "below": in d/ under it
#   AIM    "time", or what to wait for after the delay, then AFTER_MS more
#          (the cutter's AIM: "full", "rename" or a wipe name)
#   TRACE  "slow": the renames and erases are held up 250 ms each under
#          strace, so that the short moments between them are hit; "plain"
plan=$scratch/plan
: >"$plan"
index=0
for size in $sizes; do
  for direction in encrypt decrypt; do
    length=${run_ms[$direction.$size]}
    # Fixed moments early in the run, then a spread over its whole length
    # and a little past it (the machine's load moves the phases).
    for delay in 0 1 2 6 15 40; do
      echo "$size $direction here $delay time 0 plain" >>"$plan"
    done
    for percent in 10 25 40 55 70 80 88 94 98 102 110; do
      place=here
      [ $((index++ % 2)) -eq 0 ] && place=below
      echo "$size $direction $place $((length * percent / 100)) time 0 plain" >>"$plan"
    done
    # The flush of the result, the wipe and the moments around them, aimed
    # at by what the directory shows.
    for after in 0 $((length / 50)) $((length / 15)); do
      echo "$size $direction below 0 full $after plain" >>"$plan"
      echo "$size $direction here 0 ~ $after plain" >>"$plan"
    done
    echo "$size $direction below 0 ~ $((length / 8)) plain" >>"$plan"
    echo "$size $direction below 0 ~~~~~~~~.~~~ 0 slow" >>"$plan"
    echo "$size $direction here 0 ~ 0 slow" >>"$plan"
    echo "$size $direction here 0 rename 0 slow" >>"$plan"
    echo "$size $direction below 0 rename 0 slow" >>"$plan"
  done
done

if [ -n "${POWER_CUT_ONLY:-}" ]; then
  for _ in $(seq 1 "${POWER_CUT_REPEAT:-1}"); do echo "$POWER_CUT_ONLY"; done >"$plan"
fi

# judge CWD FILE FROM TO KEYS_SAME KEYS_BACK: what the remounted file system
# holds, checked against the recovery table (FROM the file's bytes before the
# run, TO the result's), then finished by hand and run again (KEYS_SAME the
# keys of the cut run, KEYS_BACK those of the other direction). The file's
# permissions are $mode. Prints "ok STATE" or "FAIL STATE: why".
judge() {
  local cwd=$1 file=$2 from=$3 to=$4
  local name state="" temp="" complete="" entry why=""
  local first="$cwd/~~~~~~~~.~~~" last="$cwd/~"
  for entry in "$cwd"/*; do
    name=${entry##*/}
    [[ $name =~ ^[a-y]{8}\.[a-y]{3}$ ]] || continue
    temp="$temp $name"
    cmp -s "$entry" "$to" && complete=$entry
  done
  if [ -e "$file" ]; then
    if cmp -s "$file" "$from"; then
      state="original"
      # Once the result is complete the wipe begins by making the original
      # its owner's alone, just before it leaves its name.
      case $(stat -c %a "$file") in
        "$mode") ;;
        600) [ -n "$complete" ] && state="original, made owner-only for the wipe" ||
               why="the original's permissions are 600 with no complete result beside it" ;;
        *) why="the original's permissions are $(stat -c %a "$file")" ;;
      esac
    elif cmp -s "$file" "$to"; then
      state="result"
      [ -n "$temp" ] && why="a temporary file is left beside the result in place:$temp"
      # Cut between the final rename and the permissions that follow it.
      case $(stat -c %a "$file") in
        "$mode") ;;
        600) state="result, still mode 600" ;;
        *) why="${why:-the result in place has mode $(stat -c %a "$file")}" ;;
      esac
    else
      state="neither"
      why="the file under its own name (mode $(stat -c %a "$file")) is neither the original nor the result"
    fi
    { [ -e "$first" ] || [ -e "$last" ]; } && why="${why:-the original is also under a wipe name}"
  else
    state="moved"
    if [ -z "$complete" ]; then
      why="the file is gone and no temporary file holds the complete result (temporary files:${temp:- none})"
    elif [ "$(stat -c %a "$complete")" != 600 ]; then
      why="the kept result is mode $(stat -c %a "$complete"), not 0600"
    fi
    # In the current directory the original is its owner's alone.
    for entry in "$first" "$last"; do
      [ -e "$entry" ] && [ "$(stat -c %a "$entry")" != 600 ] &&
        why="${why:-${entry##*/} is mode $(stat -c %a "$entry"), not 0600}"
    done
    if [ -e "$first" ] && [ -e "$last" ]; then
      why="${why:-both ~~~~~~~~.~~~ and ~ exist}"
    elif [ -e "$first" ]; then
      state="$state, original as ~~~~~~~~.~~~"
      cmp -s "$first" "$from" || why="${why:-~~~~~~~~.~~~ is not the whole original}"
    elif [ -e "$last" ]; then
      state="$state, original as ~"
    else
      state="$state, original wiped"
    fi
  fi
  if [ -n "$why" ]; then
    echo "FAIL $state: $why"
    return
  fi
  # Finished by hand as the README says: the kept result takes the file's
  # name and its permissions, the original's leftovers go.
  case $state in
    original) ;;
    result*) chmod "$mode" "$file" ;;
    *) mv "$complete" "$file" && chmod "$mode" "$file" ;;
  esac
  rm -f "$first" "$last"
  for name in $temp; do [ -e "$cwd/$name" ] && rm -f "$cwd/$name"; done
  # Run again: the original gets its result, the result its original back.
  local expect keys
  if cmp -s "$file" "$from"; then expect=$to; keys=$5; else expect=$from; keys=$6; fi
  local relative=${file#"$cwd"/}
  (cd "$cwd" && setsid -w "$tool" "$relative" <"$keys" >/dev/null 2>&1)
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL $state: the second run ended with status $status"
  elif ! cmp -s "$file" "$expect"; then
    echo "FAIL $state: the second run did not give the known bytes"
  else
    echo "ok $state"
  fi
}

# cut_once LANE SIZE DIRECTION PLACE DELAY AIM AFTER TRACE: one run, one
# cut, one remount; prints "PHASE MS VERDICT".
cut_once() {
  local lane=$1 size=$2 direction=$3 place=$4 delay=$5 aim=$6 after=$7 trace=$8
  local mount=$scratch/mnt.$lane loop
  loop=$(cat "$scratch/loop.$lane")
  local from to keys_same keys_back
  if [ "$direction" = encrypt ]; then from=plain; to=cipher; else from=cipher; to=plain; fi
  from=$scratch/$from.$size to=$scratch/$to.$size
  keys_same=$scratch/keys.$direction
  if [ "$direction" = encrypt ]; then keys_back=$scratch/keys.decrypt; else keys_back=$scratch/keys.encrypt; fi
  find "$mount" -mindepth 1 -maxdepth 1 ! -name lost+found -exec rm -rf {} +
  # In the current directory a file others may read; in a directory of its
  # own a read-only one.
  local relative=$file_name mode=640
  [ "$place" = below ] && { mkdir "$mount/d"; relative=d/$file_name; mode=440; }
  cp "$from" "$mount/$relative" && chmod "$mode" "$mount/$relative" && sync -f "$mount"
  local wrapper=()
  if [ "$trace" = slow ]; then
    wrapper=(strace -f -qq --seccomp-bpf -o /dev/null -e trace=renameat2,unlinkat
             -e inject=renameat2,unlinkat:delay_enter=250000)
  fi
  (cd "$mount" && exec setsid -w "${wrapper[@]}" "$tool" "$relative" <"$keys_same" >/dev/null 2>&1) &
  local pid=$!
  local seen
  seen=$("$cutter" "$mount" "$mount" "$mount/$relative" "$(stat -c %s "$to")" "$pid" "$delay" "$aim" "$after")
  # "PHASE MS" for the results line.
  local where
  where=$(echo "$seen" | awk '$1 == "phase" { print $2, $4; found = 1 } END { if (!found) print "none 0" }')
  # The run and, under strace, the traced tool.
  local children
  children=$(cat /proc/"$pid"/task/*/children 2>/dev/null)
  kill -9 "$pid" $children 2>/dev/null
  wait "$pid" 2>/dev/null
  local tries=0
  until umount "$mount" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -gt 50 ] && { echo "$where FAIL the file system stays busy"; return; }
    sleep 0.1
  done
  # The check replays the journal, as at the next boot; then the file
  # system must be whole.
  e2fsck -fy "$loop" >"$scratch/fsck.$lane" 2>&1
  local repaired
  # Free block and inode counts are summed up again after every unclean
  # end; any other repair is worth a note.
  repaired=$(awk '/\? yes$/ && previous !~ /count wrong/ { n++ } { previous = $0 } END { print n + 0 }' "$scratch/fsck.$lane")
  if ! e2fsck -fn "$loop" >>"$scratch/fsck.$lane" 2>&1; then
    echo "$where FAIL the file system is not whole after e2fsck"
    return
  fi
  mount -t ext4 "$loop" "$mount" || { echo "$where FAIL remounting failed"; return; }
  local verdict
  verdict=$(judge "$mount" "$mount/$relative" "$from" "$to" "$keys_same" "$keys_back")
  [ "$repaired" -gt 0 ] && verdict="$verdict # e2fsck repaired $repaired things"
  echo "$where $verdict"
}

# run_lane LANE: the lane's share of the plan, one line per cut in
# $scratch/results.LANE: "SIZE DIRECTION PLACE DELAY AIM AFTER TRACE | PHASE MS VERDICT".
run_lane() {
  local lane=$1 line=0 args
  while read -r args; do
    line=$((line + 1))
    [ $(((line - 1) % lanes + 1)) -eq "$lane" ] || continue
    # shellcheck disable=SC2086
    echo "$args | $(cut_once "$lane" $args)" >>"$scratch/results.$lane"
  done <"$plan"
}

started=$(date +%s)
for lane in $(seq 1 "$lanes"); do
  run_lane "$lane" &
  lane_pids="$lane_pids $!"
done
wait $lane_pids
lane_pids=""
[ -n "${POWER_CUT_LOG:-}" ] && cat "$scratch"/results.* >"$POWER_CUT_LOG"
[ -n "${POWER_CUT_ONLY:-}" ] && cat "$scratch"/results.*
echo "$(wc -l <"$plan") cuts in $(($(date +%s) - started)) s on $lanes file systems at once"

# --- The summary ---
cat "$scratch"/results.* >"$scratch/results"
failures=$(grep -c ' | [^ ]* [^ ]* FAIL' "$scratch/results")
grep ' | [^ ]* [^ ]* FAIL' "$scratch/results" | sed 's/^/FAIL: /'
echo "cuts per phase of the run (what the run was doing) and what was found after the remount:"
awk -F' [|] ' '
  { split($2, seen, " "); phase = seen[1]; state = $2; sub(/^[^ ]+ [^ ]+ (ok|FAIL) /, "", state)
    sub(/ #.*/, "", state); sub(/:.*/, "", state); cuts[phase]++; found[phase ": " state]++ }
  END { for (p in cuts) printf "  %-7s %3d cuts\n", p, cuts[p]
        for (f in found) printf "    %-60s %3d\n", f, found[f] }
' "$scratch/results" | sort
echo "the spread of the cuts, in ms from the start of the run and in % of a whole run (fewest, median, most):"
while read -r size direction place delay aim after trace bar phase ms rest; do
  echo "$size $direction $ms $(awk -v ms="$ms" -v whole="${run_ms[$direction.$size]}" 'BEGIN { printf "%.0f", 100 * ms / whole }')"
done <"$scratch/results" | sort -k1,1n -k2,2 -k3,3n | awk '
  function report() { if (n) printf "  %3d MiB %-8s %7.1f %7.1f %7.1f ms  %3d%% %3d%% %3d%%  (%d cuts)\n",
                                    size, direction, t[1], t[int((n + 1) / 2)], t[n], p[1], p[int((n + 1) / 2)], p[n], n }
  $1 != size || $2 != direction { report(); size = $1; direction = $2; n = 0 }
  { t[++n] = $3; p[n] = $4 }
  END { report() }
'
if [ "$failures" -gt 0 ]; then
  echo "$failures of $(wc -l <"$scratch/results") cuts left the data where the README does not say"
  exit 1
fi
echo "every cut left the data where the README says, and every second run succeeded"
