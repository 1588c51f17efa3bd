#!/bin/sh
# Runs every test pass of `make test`, one after another, and ends with one
# line that sums them all:
#   N passed, N failed, N skipped
# The exit status is non-zero when anything failed (a failed build counts as
# one failed test).
#
# Each pass prints its name, then one line of its figures; beyond that only
# what failed (the build's output, each failed test's output) and why each
# skipped test was skipped. Everything a pass printed is kept in a log file
# in its build tree.
#
# Each pass is one line at the bottom of this file:
#   tree_pass NAME DIR [cmake options...] [-- ctest options...]
#       configures DIR (always with the tests on, and compiler warnings as
#       errors), builds it and runs its ctest tests; the counts come from
#       ctest's closing lines and JUnit report
#   check_pass NAME LOG COMMAND [ARGS...]
#       one check of its own, its output kept in LOG: exit status 0 is
#       passed, 77 skipped (the command says why), anything else failed
#   user_pass NAME [cmake options...] [-- ctest options...]
#       as root, a tree_pass run by a throwaway user (vaultix-test) on a copy
#       of the sources it owns, so that a test passing only as root is found
#   skip_pass NAME REASON
#       a pass that cannot run here (no Wine, say): one skipped, with the reason
#
# Environment: BUILD_DIR (default build), JOBS (default: the number of cores).
# `run-tests.sh --tree NAME DIR [options...]` runs one tree_pass alone.
set -u
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
passed=0
failed=0
skipped=0

# count_pass NAME PASSED FAILED SKIPPED: adds one pass's figures to the sums.
count_pass() {
  echo "== $1: $2 passed, $3 failed, $4 skipped"
  passed=$((passed + $2))
  failed=$((failed + $3))
  skipped=$((skipped + $4))
}

# ctest_counts LOG: "TOTAL FAILED SKIPPED" from ctest's closing lines. ctest
# counts a skipped test among the passed ones and lists it under "did not run".
ctest_counts() {
  awk '
    /tests passed, .* tests? failed out of/ { failed = $4; total = $NF }
    /^The following tests did not run:/ { listing = 1; next }
    listing && NF == 0 { listing = 0 }
    listing { skipped++ }
    END { print total + 0, failed + 0, skipped + 0 }
  ' "$1"
}

# list_skipped REPORT: each skipped test of ctest's JUnit report with the
# line that says why: the line after the one ending in "Skipped" (a
# GoogleTest skip), else the first line of its output (a script's).
list_skipped() {
  awk '
    /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
                   notrun = ($0 ~ /status="notrun"/); why = ""; first = ""; after = 0 }
    !notrun { next }
    after && why == "" { why = $0 }
    /Skipped$/ { after = 1 }
    /<system-out>/ && first == "" { first = $0; sub(/.*<system-out>/, "", first) }
    /<\/testcase>/ { print "   skipped: " name ": " (why != "" ? why : first); notrun = 0 }
  ' "$1"
}

# list_failed LOG: the output ctest showed of each test that did not pass
# nor skip (from its result line to the next test's line), then ctest's list
# of them.
list_failed() {
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { showing = ($0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /\*\*\*Skipped/) }
    /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { showing = 0 }
    /^The following tests FAILED:/ { showing = 1 }
    showing { print }
  ' "$1"
}

tree_pass() {
  name=$1 dir=$2
  shift 2
  configure=""
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    configure="$configure $1"
    shift
  done
  [ $# -gt 0 ] && shift
  echo "== $name: building and testing $dir"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  if ! cmake -S . -B "$dir" -G Ninja -DVAULTIX_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON $configure \
         >"$dir/configure.log" 2>&1 ||
     ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    cat "$dir/configure.log" "$dir/build.log" 2>/dev/null | grep -v '^\[[0-9]*/[0-9]*\] ' | tail -n 60
    count_pass "$name (build failed, whole output in $dir/build.log)" 0 1 0
    return
  fi
  log="$dir/ctest.log"
  rm -f "$log" "$dir/junit.xml"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit junit.xml "$@" >"$log" 2>&1
  status=$?
  set -- $(ctest_counts "$log")
  total=$1 bad=$2 skip=$3
  list_failed "$log"
  # ctest failing without a failed test (no tests, a crash of ctest) is still a failure.
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    tail -n 20 "$log"
    bad=1
  fi
  [ -s "$dir/junit.xml" ] && list_skipped "$dir/junit.xml"
  count_pass "$name" $((total - bad - skip)) "$bad" "$skip"
}

check_pass() {
  name=$1 log=$2
  shift 2
  echo "== $name: $*"
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1
  case $? in
    0) count_pass "$name" 1 0 0 ;;
    77) sed 's/^/   skipped: /' "$log"; count_pass "$name" 0 0 1 ;;
    *) tail -n 60 "$log"; count_pass "$name (whole output in $log)" 0 1 0 ;;
  esac
}

# The throwaway user of user_pass, made for the pass and removed after it
# (unless it was there already).
test_user=vaultix-test

user_pass() {
  name=$1
  shift
  if [ "$(id -u)" -ne 0 ]; then
    skip_pass "$name" "not root: every pass above already ran as $(id -un)"
    return
  fi
  for command in useradd userdel setpriv; do
    if ! command -v "$command" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$command" ]; then
      skip_pass "$name" "no $command to make a throwaway user and run as it"
      return
    fi
  done
  echo "== $name: as the throwaway user $test_user"
  made_user=""
  if ! id -u "$test_user" >/dev/null 2>&1; then
    PATH="$PATH:/usr/sbin" useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$test_user" || { count_pass "$name (useradd failed)" 0 1 0; return; }
    made_user=yes
  fi
  # Its own copy of the sources (not the build trees, nor git's store), in
  # a place it can reach whoever owns this checkout, with the Windows tool
  # for the Wine test.
  scratch=$(mktemp -d /tmp/vaultix-user-pass.XXXXXX)
  chmod 755 "$scratch"
  mkdir "$scratch/source" "$scratch/home" "$scratch/tmp"
  tar -cf - --exclude=./.git --exclude=./build --exclude="./${build#./}" . | tar -xf - -C "$scratch/source"
  if [ -f "$build/windows/vaultix.exe" ]; then
    mkdir -p "$scratch/source/build/windows"
    cp "$build/windows/vaultix.exe" "$scratch/source/build/windows/"
  fi
  chown -R "$test_user:" "$scratch"
  as_user() {
    (cd "$scratch/source" && setpriv --reuid="$test_user" --regid="$test_user" --init-groups \
       env HOME="$scratch/home" TMPDIR="$scratch/tmp" USER="$test_user" LOGNAME="$test_user" "$@")
  }
  # The Wine prefix is made before the tests, as the Windows build's is.
  if [ -f "$scratch/source/build/windows/vaultix.exe" ]; then
    as_user scripts/wine-run.sh build/windows/wine --version >/dev/null 2>&1 || true
  fi
  as_user env JOBS="$jobs" sh scripts/run-tests.sh --tree "$name" build/release "$@" >"$scratch/run.log" 2>&1
  grep -v '^[0-9]* passed, [0-9]* failed, [0-9]* skipped$' "$scratch/run.log" | grep -v '^== ' || true
  set -- $(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped$/\1 \2 \3/p' "$scratch/run.log")
  if [ $# -eq 3 ]; then
    count_pass "$name" "$1" "$2" "$3"
  else
    tail -n 20 "$scratch/run.log"
    count_pass "$name (did not finish)" 0 1 0
  fi
  # Nothing of the user's is left: its files, its processes' Wine server, itself.
  if [ -d "$scratch/source/build/windows/wine" ]; then
    as_user sh -c 'server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
                   WINEPREFIX="$PWD/build/windows/wine" "$server" -k; WINEPREFIX="$PWD/build/windows/wine" "$server" -w' \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
  [ -z "$made_user" ] || PATH="$PATH:/usr/sbin" userdel "$test_user" 2>/dev/null || true
}

skip_pass() {
  echo "== $1: skipped: $2"
  count_pass "$1" 0 0 1
}

if [ "${1:-}" = --tree ]; then
  shift
  tree_pass "$@"
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
  exit
fi

# The passes. The Windows tool cross-built with its unit and file-service
# tests under Wine (first, so that the end-to-end tests of the Release build
# can run its vaultix.exe beside the POSIX tool); every test on the Release
# build (unit, end-to-end, docs and the Debian package); then the unit tests
# once more under AddressSanitizer and UndefinedBehaviorSanitizer; the
# fuzz run, the thread checks and the format check after them.
tree_pass windows "$build/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
tree_pass release "$build/release" -DCMAKE_BUILD_TYPE=Release
# The Release build's unit and end-to-end tests once more as a user other
# than root, when root runs the passes (as CI does).
user_pass release-as-user -DCMAKE_BUILD_TYPE=Release -- -L 'unit|e2e'
tree_pass sanitize "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVAULTIX_SANITIZE=ON -- -L unit
# The key decoder under libFuzzer for about 30 seconds.
check_pass fuzz "$build/fuzz/fuzz.log" ./scripts/fuzz-key-decoder.sh "$build/fuzz" 30
# The fast pass's tests and the passes that use it, under ThreadSanitizer: its
# workers share the ring of segments and carry states from one to the next,
# and a data race there is a wrong file.
tree_pass threads "$build/threads" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAULTIX_THREAD_SANITIZE=ON \
  -- -R '^(FastPass|PassTable|Passes)\.'
# Every tracked C++ file as clang-format writes it (.clang-format).
check_pass format "$build/format/format.log" ./scripts/check-format.sh

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
