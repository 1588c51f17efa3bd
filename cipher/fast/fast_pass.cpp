#include "cipher/fast/fast_pass.h"

#include <thread>

#include "cipher/block_schedule.h"
#include "cipher/fast/fast_shuffle.h"
#include "cipher/fast/keystream_ahead.h"
#include "cipher/fast/shuffle_ahead.h"

int FastPassThreads = 0;
bool ShuffleVectorsAllowed = true;

namespace {

/// The keystream of the current block.
uint8_t BlockKeystream[BlockCapacity];

}  // namespace

void StartFastPass() {
  const unsigned threads = FastPassThreads > 0 ? static_cast<unsigned>(FastPassThreads) : std::thread::hardware_concurrency();
  StartKeystreamAhead(threads >= 2);
  // A third thread finds the permutations ahead; with two, the shuffle stays
  // on the pass's own thread and only the keystream moves out.
  if (threads >= 3) StartShuffleAhead();
}

void RunFastBlock(uint16_t n, bool encrypting) {
  MakePermutationFast(n, PermTable);
  TakeKeystream(BlockKeystream, n);
  if (encrypting) {
    for (int i = 0; i < n; ++i) OutBuffer[i] = InBuffer[PermTable[i + 1] - 1] ^ BlockKeystream[i];
  } else {
    for (int i = 0; i < n; ++i) OutBuffer[PermTable[i + 1] - 1] = InBuffer[i] ^ BlockKeystream[i];
  }
}

void FinishFastPass() {
  StopShuffleAhead();
  StopKeystreamAhead();
}
