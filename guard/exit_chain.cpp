/*
 * Keeps exit handlers as a stack whose links live in the callers' variables, and sends runtime
 * errors and break requests alike through EndProgram, which unwinds it.
 */
#include "guard/exit_chain.h"

#include "platform/process.h"

ExitHandler ExitChain = nullptr;
int16_t ExitStatus = 0;
CodePlace ErrorLocation;

void ResetExitChain() {
  ExitChain = nullptr;
  ExitStatus = 0;
  ErrorLocation = {};
}

void AddExitHandler(ExitHandler handler, ExitHandler& link) {
  link = ExitChain;
  ExitChain = handler;
}

void HandOn(ExitHandler link) { ExitChain = link; }

void EndProgram(int status) {
  HoldBreakRequests();
  ExitStatus = static_cast<int16_t>(status);
  // Each handler hands on to its link before doing its work, so a handler
  // that fails part-way never runs twice.
  while (ExitChain != nullptr) {
    ExitHandler handler = ExitChain;
    // A handler that never calls HandOn therefore ends the loop, and one that raises an error
    // re-enters EndProgram, which continues from its link.
    ExitChain = nullptr;
    handler();
  }
  EndProcess(ExitStatus);
}

const void* CurrentPlace() { return __builtin_return_address(0); }

void RaiseRunErrorAt(int number, const void* where) {
  const uint32_t place = ImageOffset(where);
  ErrorLocation = {static_cast<uint16_t>(place >> 16), static_cast<uint16_t>(place & 0xFFFF)};
  // 0:0 means no error pending, so an error at image offset 0 is recorded as 0:1.
  if (ErrorLocation.Segment == 0 && ErrorLocation.Offset == 0) ErrorLocation.Offset = 1;
  EndProgram(number);
}

static void EndOnBreakRequest() { EndProgram(BreakStatus); }

void InstallBreakHandler() { SetBreakHandler(EndOnBreakRequest); }
