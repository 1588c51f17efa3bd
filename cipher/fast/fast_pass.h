#pragma once
// The fast pass: the one way into cipher/fast/. A pass driven through these
// routines gives exactly the bytes of the plain transforms (MakePermutation
// then EncryptBlock or DecryptBlock, block after block) and, once finished,
// leaves exactly their final GeneratorSeed, Rc4, KeystreamState and
// BlockLengthState behind, whatever the thread setting. How: the permutation
// found many draws at a time, on threads of its own and ahead of use; the
// keystream made ahead on a thread of its own.

#include <cstdint>

#include "cipher/fast/fast_pass_knobs.h"

/// The most threads a pass takes by itself: beyond them the shared search
/// gains too little for the cores it holds.
constexpr int MostFastPassThreads = 6;

/// The threads a pass on `processors` usable processors runs: FastPassThreads
/// when set, else `processors` up to MostFastPassThreads.
int FastPassThreadsFor(int processors);

/// Starts a pass's fast transforms from the cipher state as it is set for
/// the pass (Rc4 keyed, KeystreamState, GeneratorSeed, BlockLengthState and
/// Digests.Seed set), with FastPassThreadsFor(processors) threads. Until
/// FinishFastPass, Rc4 and KeystreamState are not kept up to date. A thread
/// the system refuses only leaves the pass with fewer threads; throws
/// std::bad_alloc when even the one-thread pass's memory is refused.
void StartFastPass(int processors);

/// One block of `n` bytes: what MakePermutation(1, n, PermTable) and then
/// EncryptBlock(n) (or DecryptBlock(n)) give, from InBuffer into OutBuffer.
void RunFastBlock(uint16_t n, bool encrypting);

/// Ends the pass's fast transforms: Rc4 and KeystreamState become what the
/// plain transforms of the same blocks would have left.
void FinishFastPass();
