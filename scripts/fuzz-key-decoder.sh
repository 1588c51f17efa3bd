#!/bin/sh
# Builds the key decoder's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time, starting from the
# corpus checked in under tests/fuzz/key_decoder_corpus (never changed: inputs
# the run finds go to a work copy in the build directory).
# Usage: fuzz-key-decoder.sh [BUILD_DIR] [SECONDS]
# Exit status: 0 nothing found, 77 skipped (no clang with libFuzzer), else failed.
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build/fuzz}
seconds=${2:-30}
compiler=${FUZZ_CXX:-clang++}

if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "skipped: $compiler not found (scripts/install-deps.sh test installs it)"
  exit 77
fi
mkdir -p "$dir/corpus"
target="$dir/key_decoder_fuzz"
if ! "$compiler" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
    tests/fuzz/key_decoder_fuzz.cpp platform/posix/key_decoder.cpp platform/posix/code_page.cpp -o "$target"; then
  echo "the fuzz target does not build"
  exit 1
fi
# The sanitizers name the functions of a report with llvm-symbolizer; Debian
# puts it on PATH only with the llvm package, but clang's own is beside it.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && ! command -v llvm-symbolizer >/dev/null 2>&1; then
  symbolizer=$(dirname "$(readlink -f "$(command -v "$compiler")")")/llvm-symbolizer
  if [ -x "$symbolizer" ]; then
    ASAN_SYMBOLIZER_PATH=$symbolizer
    export ASAN_SYMBOLIZER_PATH
  fi
fi
# -timeout: one input that takes a second is a fault of its own.
"$target" -max_total_time="$seconds" -timeout=1 -print_final_stats=1 -artifact_prefix="$dir/" \
  "$dir/corpus" tests/fuzz/key_decoder_corpus
