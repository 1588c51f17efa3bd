#pragma once
// Test support: the plain block loop, the reference every faster pass is
// held to (the tests) and measured against (the bench). Block after block:
// the schedule's length cut to the bytes left, those bytes read into
// InBuffer, MakePermutation, EncryptBlock or DecryptBlock, the block's bytes
// written from OutBuffer; the iteration that finds no bytes left is the last.

#include <cstdint>
#include <vector>

#include "cipher/block_schedule.h"

/// The plain pass over `size` bytes from the cipher state as it is set for
/// the pass (tests/support/pass_fixture.h): `read(to, count)` gives the next
/// `count` bytes, `write(from, count)` takes each block's result (count 0
/// for an empty block). Returns the loop's iterations.
template <class Read, class Write>
uint32_t RunPlainPass(int64_t size, bool encrypting, Read read, Write write) {
  std::vector<uint8_t> in(BlockCapacity), out(BlockCapacity);
  InBuffer = in.data();
  OutBuffer = out.data();
  uint32_t blocks = 0;
  for (int64_t position = 0;; ++blocks) {
    const PassBlock block = NextPassBlock(BlockLengthState, size - position);
    read(InBuffer, block.Length);
    MakePermutation(1, block.Length, PermTable);
    encrypting ? EncryptBlock(block.Length) : DecryptBlock(block.Length);
    write(static_cast<const uint8_t*>(OutBuffer), block.Length);
    position += block.Length;
    if (block.Last) break;
  }
  InBuffer = OutBuffer = nullptr;
  return blocks + 1;
}
