#include "files/passes.h"

#include <algorithm>
#include <new>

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
#include "platform/processors.h"

namespace {

/// Character 251 of the PC's code page, the check mark after the dots.
constexpr std::string_view CheckMark = "\xFB";

/// A block buffer from the heap; a refusal ends the run with error 203.
[[gnu::always_inline]] inline uint8_t* TakeBuffer() {
  uint8_t* buffer = new (std::nothrow) uint8_t[BlockCapacity];
  if (buffer == nullptr) RaiseRunError(HeapOverflowError);
  return buffer;
}

/// Starts the fast pass on the usable processors; a refusal of even the
/// memory of its one-thread form ends the run with error 203.
void StartFastPassOrEnd() {
  try {
    StartFastPass(UsableProcessors());
  } catch (const std::bad_alloc&) {
    RaiseRunError(HeapOverflowError);
  }
}

/// The block loop both passes share, over the first `length` bytes of the
/// source. It ends after a read that delivers nothing with the read position
/// at the end of those bytes; a block of length 0 met before the end is an
/// empty block, and the loop goes on. The fast transforms give the plain
/// ones' bytes and leave the same cipher state.
void RunBlocks(bool encrypting, int64_t length) {
  int64_t position = 0;
  Writeback writeback;
  StartFastPassOrEnd();
  for (;;) {
    const uint16_t requested = NextBlockLength();
    const auto asked = static_cast<uint16_t>(std::min<int64_t>(requested, length - position));
    const auto got = static_cast<uint16_t>(ReadBlock(SourceFile, InBuffer, asked));
    RunFastBlock(got, encrypting);
    if (got > 0) {
      WriteBlock(TempFile, OutBuffer, got);
      CountWritten(TempFile, writeback, got);
    }
    Print(".");
    position += got;
    // A read of nothing for a request of more marks the end by itself; only
    // a request of nothing needs the size to tell.
    if (got == 0 && (requested > 0 || position >= length)) break;
  }
  FinishFastPass();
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
  StartPassState();
  InBuffer = TakeBuffer();
  OutBuffer = TakeBuffer();
  KeyboardOff();
  if (encrypting) {
    EncryptPass();
  } else {
    DecryptPass(run);
  }
  KeyboardOn();
  delete[] InBuffer;
  InBuffer = nullptr;
  delete[] OutBuffer;
  OutBuffer = nullptr;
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
