#pragma once
// The fast pass's settings and reports for tests and measurements, in one
// place. The program never changes the settings; every value here leaves the
// pass's bytes and final states as they are, only how they are made.

#include <cstdint>

/// Threads a fast pass uses: 0 (the default) one worker per processor the
/// pass is given; 1 the calling thread alone; N > 1 that many workers. A
/// process that forks in the middle of a pass must run it with 1: a fork
/// copies only the calling thread.
extern int FastPassThreads;

/// Whether the pass may use the processor's 256-bit vector instructions
/// where it has them, in the shuffle's search and in the keystream's lanes
/// (default on); off, both take their portable paths.
extern bool PassVectorsAllowed;

/// Whether the pass may take states from its table (default on); off, every
/// state is carried from segment to segment, as past the table's end.
extern bool PassTableAllowed;

/// A fault put into the states the pass takes from its table (tests): the
/// entry's generator state, keystream state or RC4 state arrives with one
/// bit changed, or the keystream state at the second lane of its segment's
/// chain. Entry -1 (the default) changes nothing.
enum class TablePart { Generator, Keystream, Rc4, KeystreamLane };
struct TableFault {
  int64_t Entry = -1;
  TablePart Part = TablePart::Generator;
};
extern TableFault TableFaultToPut;

/// Thread starts of every pass to refuse as the system refuses a thread it
/// cannot give (tests): bit k refuses the pass's k-th worker, counted from 0.
/// 0 (the default) refuses none.
extern uint32_t RefusedThreadStarts;

/// How the last pass went.
struct FastPassReport {
  int Workers = 0;            // workers that ran (0: the calling thread alone)
  int64_t Segments = 0;       // segments written
  int64_t FromTable = 0;      // of them, started from states of the table
  bool Recomputed = false;    // a state of the table was wrong: the rest was made on one thread
  int64_t LanesWalkedAgain = 0;  // segments whose keystream lanes met a wrong state of the table
};

FastPassReport LastFastPass();
