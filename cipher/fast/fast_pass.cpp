#include "cipher/fast/fast_pass.h"

#include <algorithm>

#include "cipher/block_schedule.h"
#include "cipher/fast/fast_shuffle.h"
#include "cipher/fast/keystream_ahead.h"
#include "cipher/fast/shuffle_ahead.h"
#include "cipher/fast/thread_start.h"

int FastPassThreads = 0;
bool ShuffleVectorsAllowed = true;
bool SearchAlwaysShared = false;
uint32_t RefusedThreadStarts = 0;

namespace {

/// The keystream of the current block.
uint8_t BlockKeystream[BlockCapacity];

/// The pass's thread starts so far (only the pass's own thread starts them).
int ThreadStarts = 0;

}  // namespace

int FastPassThreadsFor(int processors) {
  if (FastPassThreads > 0) return FastPassThreads;
  return std::clamp(processors, 1, MostFastPassThreads);
}

void CountThreadStartsAnew() { ThreadStarts = 0; }

bool ThreadStartRefused() {
  const int start = ThreadStarts++;
  return start < 32 && (RefusedThreadStarts >> start & 1) != 0;
}

void StartFastPass(int processors) {
  const int threads = FastPassThreadsFor(processors);
  CountThreadStartsAnew();
  StartKeystreamAhead(threads >= 2);
  // A third thread finds the permutations ahead, and any further ones share
  // its search; with two, the shuffle stays on the pass's own thread and
  // only the keystream moves out. The pass's thread mostly sleeps then.
  if (threads >= 3) StartShuffleAhead(threads - 2);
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
