#include "guard/error_reporter.h"

#include <string>

#include "guard/exit_chain.h"
#include "platform/console.h"

namespace {

struct ErrorMessageRow {
  int Number;
  std::string_view Message;
};

constexpr ErrorMessageRow ErrorMessages[] = {
    {1, "Invalid function number"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "No more files"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Bad drive request struct length"},
    {152, "Drive not ready"},
    {154, "CRC error in data"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector Not Found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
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

/// The underline cursor, so that the cursor shows whatever shape it had.
constexpr uint16_t VisibleCursorShape = 0x0607;

// The reporter's own writes get the usual result test. A failure there ends
// the process with that error: the chain has already been handed on, so the
// reporter cannot run twice.
void WriteChecked(const std::string& text) { CheckResult(ConsoleWrite(text)); }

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
  CheckResult(SetCursorType(VisibleCursorShape));
  SetKeyboardEnabled(true);
  WriteChecked("Runtime Error #" + std::to_string(ExitStatus) + "  ");
  WriteChecked("Address = " + std::to_string(ErrorLocation.Segment) + ":" +
               std::to_string(ErrorLocation.Offset) + "\r\n");
  WriteChecked("Error Message: " + std::string(ErrorMessage(ExitStatus)) + "\r\n");
  ErrorLocation = {};
  ExitStatus = 0;
}
