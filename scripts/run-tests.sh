#!/bin/sh
# Runs every test pass of `make test`, one after another, and ends with one
# line that sums them all:
#   N passed, N failed, N skipped
# The exit status is non-zero when anything failed (a failed build counts as
# one failed test).
#
# Each pass is one line at the bottom of this file:
#   tree_pass NAME DIR [cmake options...] [-- ctest options...]
#       configures DIR (always with the tests on), builds it and runs its ctest
#       tests; the counts come from ctest's JUnit report
#   check_pass NAME COMMAND [ARGS...]
#       one check of its own: exit status 0 is passed, 77 skipped (the command
#       says why), anything else failed
#   skip_pass NAME REASON
#       a pass that cannot run here (no Wine, say): one skipped, with the reason
#
# Environment: BUILD_DIR (default build), JOBS (default: the number of cores).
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
# line that says why (the line after the one ending in "Skipped").
list_skipped() {
  awk '
    /<testcase / { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
                   notrun = ($0 ~ /status="notrun"/); said = 0; why = 0 }
    notrun && why { if (!said) print "   skipped: " name ": " $0; said = 1; why = 0 }
    notrun && /Skipped$/ { why = 1 }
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
  echo "== $name: building $dir"
  # shellcheck disable=SC2086
  if ! cmake -S . -B "$dir" -G Ninja -DVAULTIX_TESTS=ON $configure >/dev/null ||
     ! cmake --build "$dir"; then
    count_pass "$name (build failed)" 0 1 0
    return
  fi
  log="$dir/ctest.log"
  rm -f "$log" "$dir/junit.xml" "$dir/ctest.status"
  {
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit junit.xml "$@"
    echo $? >"$dir/ctest.status"
  } 2>&1 | tee "$log"
  set -- $(ctest_counts "$log")
  total=$1 bad=$2 skip=$3
  # ctest failing without a failed test (no tests, a crash of ctest) is still a failure.
  if [ "$(cat "$dir/ctest.status")" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  [ -s "$dir/junit.xml" ] && list_skipped "$dir/junit.xml"
  count_pass "$name" $((total - bad - skip)) "$bad" "$skip"
}

check_pass() {
  name=$1
  shift
  echo "== $name: $*"
  "$@"
  case $? in
    0) count_pass "$name" 1 0 0 ;;
    77) count_pass "$name" 0 0 1 ;;
    *) count_pass "$name" 0 1 0 ;;
  esac
}

skip_pass() {
  echo "== $1: skipped: $2"
  count_pass "$1" 0 0 1
}

# The passes. The Windows tool cross-built with its unit and file-service
# tests under Wine (first, so that the end-to-end tests of the Release build
# can run its vaultix.exe beside the POSIX tool); every test on the Release
# build (unit, end-to-end, docs and the Debian package); then the unit tests
# once more under AddressSanitizer and UndefinedBehaviorSanitizer.
tree_pass windows "$build/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
tree_pass release "$build/release" -DCMAKE_BUILD_TYPE=Release
tree_pass sanitize "$build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVAULTIX_SANITIZE=ON -- -L unit
# The key decoder under libFuzzer for about 30 seconds.
check_pass fuzz ./scripts/fuzz-key-decoder.sh "$build/fuzz" 30
# The fast pass's tests and the passes that use it, under ThreadSanitizer: its
# workers share the ring of segments and carry states from one to the next,
# and a data race there is a wrong file.
tree_pass threads "$build/threads" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAULTIX_THREAD_SANITIZE=ON \
  -- -R '^(FastPass|PassTable|Passes)\.'

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
