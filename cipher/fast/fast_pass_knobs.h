#pragma once
// The fast pass's settings and its report, read and given through two
// routines that each executable links one side of: the tool links the fixed
// side (cipher/fast/fixed_pass_settings.cpp: the settings below as they
// stand, no report kept); tests and measurements link a settable side of
// their own (tests/support/test_knobs.h). Every setting leaves the pass's
// bytes and final states as they are, only how they are made.

#include <cstdint>

/// A fault put into the states the pass takes from its table (tests): the
/// entry's generator state, keystream state or RC4 state arrives with one
/// bit changed, or the keystream state at the second lane of its segment's
/// chain. Entry -1 changes nothing.
enum class TablePart { Generator, Keystream, Rc4, KeystreamLane };
struct TableFault {
  int64_t Entry = -1;
  TablePart Part = TablePart::Generator;
};

/// How a pass is made; the values given are the tool's.
struct FastPassSettings {
  /// Threads: 0 one worker per processor the pass is given; 1 the calling
  /// thread alone; N > 1 that many workers. A process that forks in the
  /// middle of a pass must run it with 1: a fork copies only the calling
  /// thread.
  int Threads = 0;
  /// Whether the pass may use the processor's 256-bit vector instructions
  /// where it has them, in the shuffle's search and in the keystream's lanes;
  /// off, both take their portable paths.
  bool Vectors = true;
  /// Whether the pass may take states from its table; off, every state is
  /// carried from segment to segment, as past the table's end.
  bool Table = true;
  /// The fault put into the table's states (none).
  TableFault Fault;
  /// Worker starts to refuse as the system refuses a thread it cannot give:
  /// bit k refuses the pass's k-th worker, counted from 0 (none).
  uint32_t RefusedWorkers = 0;
};

/// How a pass went.
struct FastPassReport {
  int Workers = 0;               // workers that ran (0: the calling thread alone)
  int64_t Segments = 0;          // segments written
  int64_t FromTable = 0;         // of them, started from states of the table
  bool Recomputed = false;       // a state of the table was wrong: the rest was made on one thread
  int64_t LanesWalkedAgain = 0;  // segments whose keystream lanes met a wrong state of the table
};

/// The settings a pass is made with, read as it begins.
FastPassSettings PassSettings();

/// Given the report of each pass as it ends.
void NotePassReport(const FastPassReport& report);
