#!/bin/sh
# Makes sure the Debian packages a make target needs are installed.
# Usage: install-deps.sh run|check|test|bench|package|windows
# As root it installs what is missing (one apt-get update, then apt-get install);
# otherwise it prints the exact lines a root user would run and fails.
set -eu

run_packages="g++ cmake ninja-build make pkg-config libncurses-dev libacl1-dev dpkg-dev"
package_packages="$run_packages file lintian"
check_packages="$run_packages libgtest-dev libvterm-dev zlib1g-dev"
test_packages="$run_packages libgtest-dev libvterm-dev zlib1g-dev mandoc man-db file lintian clang libclang-rt-14-dev clang-format g++-mingw-w64-x86-64-posix wine64 e2fsprogs mount util-linux strace"
bench_packages="$run_packages libbenchmark-dev openssl coreutils"
windows_packages="$run_packages g++-mingw-w64-x86-64-posix wine64"

case "${1:-run}" in
  run) wanted=$run_packages ;;
  check) wanted=$check_packages ;;
  test) wanted=$test_packages ;;
  bench) wanted=$bench_packages ;;
  package) wanted=$package_packages ;;
  windows) wanted=$windows_packages ;;
  *) echo "usage: $0 run|check|test|bench|package|windows" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *"ok installed"*) ;;
    *) missing="$missing $package" ;;
  esac
done
[ -z "$missing" ] && exit 0

# The two commands, the same whether run here or shown to the user.
update="apt-get update"
install="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them as root with:" >&2
  echo "  $update" >&2
  echo "  $install" >&2
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$update
$install
