#include "guard/error_reporter.h"

#include <string>

#include "front/console.h"
#include "guard/exit_chain.h"
#include "platform/console.h"
#include "platform/error_numbers.h"

namespace {

struct ErrorMessageRow {
  int Number;
  std::string_view Message;
};

constexpr ErrorMessageRow ErrorMessages[] = {
    {1, "Invalid function number"},
    {FileNotFoundError, "File not found"},
    {PathNotFoundError, "Path not found"},
    {TooManyOpenFilesError, "Too many open files"},
    {FileAccessDeniedError, "File access denied"},
    {InvalidHandleError, "Invalid file handle"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {NotSameDeviceError, "Cannot rename across drives"},
    {18, "No more files"},
    {SourceChangedError, "Disk read error"},
    {DiskWriteError, "Disk write error"},
    {102, "File not assigned"},
    {FileNotOpenError, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {WriteProtectedError, "Disk is write-protected"},
    {151, "Bad drive request struct length"},
    {152, "Drive not ready"},
    {154, "CRC error in data"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector Not Found"},
    {159, "Printer out of paper"},
    {DeviceWriteFault, "Device write fault"},
    {161, "Device read fault"},
    {HardwareFailure, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {HeapOverflowError, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed"},
    {209, "Overlay file read error"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration error"},
    {213, "Collection index out of range"},
    {214, "Collection overflow error"},
    {215, "Arithmetic overflow error"},
    {216, "General Protection fault"},
};

ExitHandler ReporterLink = nullptr;

}  // namespace

std::string_view ErrorMessage(int number) {
  for (const ErrorMessageRow& row : ErrorMessages) {
    if (row.Number == number) return row.Message;
  }
  return "Unknown Error";
}

void InstallErrorReporter() { AddExitHandler(RuntimeErrorReporter, ReporterLink); }

void RuntimeErrorReporter() {
  HandOn(ReporterLink);
  if (ErrorLocation.Segment == 0 && ErrorLocation.Offset == 0) return;
  // The report's writes get the usual result test. A failure there ends the
  // process with that error: the chain has already been handed on, so the
  // reporter cannot run twice.
  NormalCursor();  // visible whatever shape the program had left
  SetKeyboardEnabled(true);
  Print("Runtime Error #" + std::to_string(ExitStatus) + "  ");
  PrintLine("Address = " + std::to_string(ErrorLocation.Segment) + ":" + std::to_string(ErrorLocation.Offset));
  PrintLine("Error Message: " + std::string(ErrorMessage(ExitStatus)));
  // The error is handled, but the process still ends with its number, so a
  // caller can tell the failure from a processed file.
  ErrorLocation = {};
}
