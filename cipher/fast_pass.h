#pragma once
// The block transforms of a pass made fast: the permutation found many draws
// at a time (MakePermutationFast) and the keystream made ahead on a thread of
// its own. Every output byte and the cipher state left behind equal those of
// the plain transforms (MakePermutation, EncryptBlock, DecryptBlock).

#include <cstdint>

/// Threads a fast pass may use: 0 (the default) as many as the machine has
/// (std::thread::hardware_concurrency); 1 the calling thread alone; 2 the
/// keystream on a thread of its own; 3 or more also the permutations found
/// ahead on another.
extern int FastPassThreads;

/// Starts a pass's fast transforms from the cipher state as it is set for
/// the pass (Rc4 keyed, KeystreamState and Digests.Seed set). Until
/// FinishFastPass, Rc4 and KeystreamState are not kept up to date.
void StartFastPass();

/// OutBuffer[i] := InBuffer[PermTable[i]] XOR keystream, for i = 1..n in
/// order: what EncryptBlock(n) gives.
void EncryptBlockFast(uint16_t n);

/// OutBuffer[PermTable[i]] := InBuffer[i] XOR keystream, for i = 1..n in
/// order: what DecryptBlock(n) gives.
void DecryptBlockFast(uint16_t n);

/// Ends the pass's fast transforms: Rc4 and KeystreamState become what the
/// plain transforms of the same blocks would have left.
void FinishFastPass();

/// Whether the running fast pass makes its keystream on a thread of its own.
bool FastPassHasHelper();
