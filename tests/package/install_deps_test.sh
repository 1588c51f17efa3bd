#!/bin/sh
# scripts/install-deps.sh on a machine that lacks every package (dpkg-query,
# id and apt-get stood in for): as root it runs one `apt-get update` and one
# `apt-get install`; as another user it runs nothing, fails, and prints the
# very lines root would run, to be pasted as they are.
# Usage: install_deps_test.sh SOURCE_DIR
set -eu
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'TOOL'
#!/bin/sh
exit 1
TOOL
cat >"$scratch/bin/id" <<'TOOL'
#!/bin/sh
echo "$FAKE_UID"
TOOL
cat >"$scratch/bin/apt-get" <<'TOOL'
#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
TOOL
chmod +x "$scratch/bin/"*

export APT_LOG="$scratch/apt.log"
for target in run test package; do
  : >"$APT_LOG"
  status=0
  FAKE_UID=1000 PATH="$scratch/bin:$PATH" sh "$source_dir/scripts/install-deps.sh" "$target" \
    >"$scratch/out" 2>"$scratch/hint" || status=$?
  [ "$status" -ne 0 ] || fail "$target: a user without the packages went on"
  [ ! -s "$APT_LOG" ] || fail "$target: a user ran apt-get: $(cat "$APT_LOG")"
  sed -n 's/^  //p' "$scratch/hint" >"$scratch/shown"
  grep -q '^apt-get install -y --no-install-recommends g++ ' "$scratch/shown" ||
    fail "$target: the hint lacks the install line: $(cat "$scratch/hint")"
  ! grep -q sudo "$scratch/hint" || fail "$target: the hint needs sudo: $(cat "$scratch/hint")"

  FAKE_UID=0 PATH="$scratch/bin:$PATH" sh "$source_dir/scripts/install-deps.sh" "$target" >"$scratch/out" 2>&1 ||
    fail "$target: the root run failed: $(cat "$scratch/out")"
  diff -u "$scratch/shown" "$APT_LOG" || fail "$target: the hint is not what root runs"
  [ "$(head -n 1 "$APT_LOG")" = "apt-get update" ] || fail "$target: no apt-get update first"
done
echo "install-deps.sh: the hint is what root runs"
