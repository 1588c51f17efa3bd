#include "files/passes.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "cipher/block_schedule.h"
#include "cipher/fast/fast_pass.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"
#include "files/trailer.h"
#include "files/work_files.h"
#include "front/console.h"
#include "guard/keyboard_guard.h"
#include "platform/error_numbers.h"
#include "platform/process.h"
#include "platform/processors.h"

namespace {

/// Character 251 of the PC's code page, the check mark after the dots.
constexpr std::string_view CheckMark = "\xFB";

/// The result's bytes written since their way to the disk was last started.
Writeback PassWriteback;

/// The pass's file operations, all on the pass's own thread.
void ReadSource(uint8_t* to, size_t count) {
  // The pass reads exactly the bytes its length covers; a source cut short
  // meanwhile reads as zeros here, and the run is stopped after the pass.
  while (count > 0) {
    const size_t got = ReadBlock(SourceFile, to, count);
    if (got == 0) {
      std::fill_n(to, count, uint8_t{0});
      return;
    }
    to += got;
    count -= got;
  }
}

void SeekSource(int64_t position) { SeekWorkFile(SourceFile, position); }

void WriteResult(const uint8_t* data, size_t count) {
  WriteBlock(TempFile, data, count);
  CountWritten(TempFile, PassWriteback, count);
}

void PrintDots(uint32_t count) {
  static const std::string dots(256, '.');
  while (count > 0) {
    const uint32_t piece = std::min<uint32_t>(count, 256);
    Print(std::string_view(dots).substr(0, piece));
    count -= piece;
  }
}

/// The block loop both passes share, over the first `length` bytes of the
/// source: the fast pass on the usable processors, with the plain loop's
/// bytes and final cipher state. A refusal of even the memory of its
/// one-thread form ends the run with error 203.
void RunBlocks(bool encrypting, int64_t length) {
  PassWriteback = {};
  try {
    RunFastPass(length, encrypting, UsableProcessors(),
                {ReadSource, SeekSource, WriteResult, PrintDots, StartHelperThread});
  } catch (const std::bad_alloc&) {
    RaiseRunError(HeapOverflowError);
  }
}

}  // namespace

int64_t PassLength(bool encrypting) {
  // The size the file had when it was opened: a pass never follows a file
  // that another program makes longer or shorter meanwhile.
  const int64_t size = SourceStamp.Size;
  return encrypting ? size : std::max<int64_t>(size - TrailerSize, 0);
}

void RunPassBlocks(bool encrypting) { RunBlocks(encrypting, WorkFileSize(SourceFile)); }

void EncryptPass() {
  Print("Encrypting");
  RunBlocks(true, PassLength(true));
  Print(" ");
}

void DecryptPass(const RunState& run) {
  Print("Decrypting");
  RunBlocks(false, PassLength(false));
  Print(" ");
  FlushResult();
  PrintLine(CheckMark);
  ReplaceSource(run);
}

void ProcessFile(const RunState& run) {
  const bool encrypting = run.ModeKey == 'E';
  // Both files are used through the handles the dialogue opened: the source
  // from its start, the temporary file emptied, never reopened by name.
  SeekWorkFile(SourceFile, 0);
  SeekWorkFile(TempFile, 0);
  TruncateWorkFile(TempFile);
  // The fast pass works in memory of its own (a refusal of it ends the run
  // with error 203); the plain block loop's buffers are not needed.
  StartPassState();
  KeyboardOff();
  if (encrypting) {
    EncryptPass();
  } else {
    DecryptPass(run);
  }
  KeyboardOn();
  if (encrypting) {
    WriteTrailer(TempFile);
    PrintLine(CheckMark);
  }
  Print("Writing file... ");
  if (encrypting) {
    FlushResult();
    ReplaceSource(run);
  }
  NormalCursor();
  PrintLine("Done!");
  EndProgram(0);
}
