#pragma once
// The fast pass: the one way into cipher/fast/. It gives exactly the bytes
// of the plain block loop (NextBlockLength, MakePermutation, then
// EncryptBlock or DecryptBlock, block after block) and leaves exactly its
// final GeneratorSeed, Rc4, KeystreamState and BlockLengthState, whatever
// the thread setting and whatever the table of the pass's states holds.
//
// How: the pass is cut into segments that start where the table
// (cipher/fast/pass_table.h) knows the states; workers take the segments in
// turn and each works its own from those states, while the calling thread
// reads the source ahead into a bounded ring of segments and writes the
// results strictly in order. A segment is written only once the states it
// started from equal those the segment before it ended at, so every state
// taken from the table is confirmed before its bytes reach the file; on a
// mismatch the rest of the pass is made again on the calling thread from the
// last confirmed states. Past the table, for a password it does not hold, or
// for states it leaves out, the states are carried from each segment to the
// next.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "cipher/fast/fast_pass_knobs.h"

/// What the pass needs of the files and the system. Called only on the thread
/// that runs the pass, the file's parts in the order of the file.
struct PassIo {
  /// Reads the next `count` bytes of the source into `to`.
  void (*Read)(uint8_t* to, size_t count);
  /// Sets the source's read position (only after a mismatch with the table).
  void (*Seek)(int64_t position);
  /// Writes a segment's `count` bytes (never 0), its worked blocks in order,
  /// to the result.
  void (*Write)(const uint8_t* data, size_t count);
  /// `count` more loop iterations of the pass are done (one "." each).
  void (*Progress)(uint32_t count);
  /// Starts one of the pass's threads on `routine`, as the program starts
  /// its helper threads; throws as std::thread does when the system gives
  /// none.
  std::thread (*StartThread)(std::function<void()> routine);
};

/// The most workers a pass takes by itself: its ring holds two segments more
/// than it has workers, about 1 MiB each, and stays within 24 MiB.
constexpr int MostFastPassWorkers = 20;

/// The workers a pass on `processors` usable processors runs: the threads
/// setting (PassSettings) when set, else one per processor up to MostFastPassWorkers; 1 means none
/// (the calling thread works alone).
int FastPassThreadsFor(int processors);

/// Runs the pass over the first `length` bytes of the source from the cipher
/// state as it is set for the pass (Rc4 keyed, KeystreamState, GeneratorSeed,
/// BlockLengthState and Digests set), in the encrypting or decrypting
/// direction. A thread or memory the system refuses only leaves the pass with
/// fewer workers; throws std::bad_alloc when even the memory of the one-thread
/// pass is refused. An exception from `io` leaves the pass (its workers
/// stopped) and the cipher state undefined.
void RunFastPass(int64_t length, bool encrypting, int processors, const PassIo& io);
