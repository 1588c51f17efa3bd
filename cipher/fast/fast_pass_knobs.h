#pragma once
// The fast pass's settings and reports for tests and measurements, in one
// place. The program never changes the settings; every value here leaves the
// pass's bytes and final states as they are, only how they are made.

#include <cstdint>

/// Threads a fast pass uses: 0 (the default) as many as the processors the
/// pass is given, up to MostFastPassThreads; 1 the calling thread alone; 2
/// the keystream on a thread of its own; 3 the permutations also found ahead
/// on another; each one more shares that search. A process that forks in the
/// middle of a pass must run it with 1: a fork copies only the calling thread.
extern int FastPassThreads;

/// Whether the shuffle may use the processor's 256-bit vector instructions
/// where it has them (default on); off, it takes its portable path.
extern bool ShuffleVectorsAllowed;

/// Whether every block long enough is searched by the whole team (tests);
/// off (the default), the team searches a block only while it is measured
/// faster than one thread alone.
extern bool SearchAlwaysShared;

/// Thread starts of every pass to refuse as the system refuses a thread it
/// cannot give (tests): bit k refuses the pass's k-th start, counted from 0 in
/// the order the pass starts them (the keystream maker, then the search
/// team's helpers, then the finder of permutations ahead). 0 (the default)
/// refuses none.
extern uint32_t RefusedThreadStarts;

/// How the StreamStep chain of the last pass was made: whether a cycle of the
/// chain was found (its later bytes are replayed from a table) and its length.
struct StreamCycleReport {
  bool Found = false;
  uint32_t Length = 0;
  int64_t FoundAt = 0;  // keystream position where replaying began
};

/// The chain of the last pass that was finished.
StreamCycleReport LastStreamCycle();
