// The settable side of the test knobs (tests/support/test_knobs.h).

#include "tests/support/test_knobs.h"

#include "files/work_files.h"

// Keeps the knobs in plain globals that PassSettings and LockWaitLimit read afresh on each call,
// so a changed value lasts until it is put back.
int FastPassThreads = 0;
bool PassVectorsAllowed = true;
bool PassTableAllowed = true;
TableFault TableFaultToPut;
uint32_t RefusedWorkerStarts = 0;
int LockPatience = UsualLockPatience;

namespace {

// Overwritten whole by each NotePassReport, so LastFastPass gives just the latest report, or a
// default one before the first.
FastPassReport Report;

}  // namespace

FastPassSettings PassSettings() {
  return {.Threads = FastPassThreads,
          .Vectors = PassVectorsAllowed,
          .Table = PassTableAllowed,
          .Fault = TableFaultToPut,
          .RefusedWorkers = RefusedWorkerStarts};
}

void NotePassReport(const FastPassReport& report) { Report = report; }

FastPassReport LastFastPass() { return Report; }

int LockWaitLimit() { return LockPatience; }
