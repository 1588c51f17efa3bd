#include "cipher/fast_pass.h"

#include <thread>

#include "cipher/block_schedule.h"
#include "cipher/keystream_ahead.h"
#include "cipher/shuffle_ahead.h"

int FastPassThreads = 0;

namespace {

/// The keystream of the current block.
uint8_t BlockKeystream[BlockCapacity];

bool Helper = false;

}  // namespace

void StartFastPass() {
  const unsigned threads = FastPassThreads > 0 ? static_cast<unsigned>(FastPassThreads) : std::thread::hardware_concurrency();
  Helper = threads >= 2;
  StartKeystreamAhead(Helper);
  // A third thread finds the permutations ahead; with two, the shuffle stays
  // on the pass's own thread and only the keystream moves out.
  if (threads >= 3) StartShuffleAhead();
}

void EncryptBlockFast(uint16_t n) {
  TakeKeystream(BlockKeystream, n);
  for (int i = 0; i < n; ++i) OutBuffer[i] = InBuffer[PermTable[i + 1] - 1] ^ BlockKeystream[i];
}

void DecryptBlockFast(uint16_t n) {
  TakeKeystream(BlockKeystream, n);
  for (int i = 0; i < n; ++i) OutBuffer[PermTable[i + 1] - 1] = InBuffer[i] ^ BlockKeystream[i];
}

void FinishFastPass() {
  StopShuffleAhead();
  StopKeystreamAhead();
}

bool FastPassHasHelper() { return Helper; }
