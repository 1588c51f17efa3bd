#pragma once
// Support for Windows tests that need a second process: a child of the
// running test program, started with arguments of its own (the program's
// main runs the child's part for them), its standard input and output
// through pipes.

#include <string>

#include "platform/win32/windows_api.h"

struct ChildProcess {
  HANDLE Process = nullptr;
  HANDLE Input = nullptr;   // the child's standard input; closing it ends that input
  HANDLE Output = nullptr;  // what the child writes to its standard output and error
};

/// Starts the test program again with `arguments`; whether it started.
inline bool StartChild(const std::wstring& arguments, ChildProcess& child) {
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  if (!CreatePipe(&childInput, &child.Input, &inherited, 0)) return false;
  if (!CreatePipe(&child.Output, &childOutput, &inherited, 0)) return false;
  SetHandleInformation(child.Input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(child.Output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = childInput;
  start.hStdOutput = start.hStdError = childOutput;
  PROCESS_INFORMATION started{};
  const bool made =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started);
  CloseHandle(childInput);
  CloseHandle(childOutput);
  if (!made) return false;
  CloseHandle(started.hThread);
  child.Process = started.hProcess;
  return true;
}

/// The child's output up to the end of its next line (without it), or to
/// its end; carriage returns are dropped.
inline std::string ReadChildLine(ChildProcess& child) {
  std::string line;
  char byte = 0;
  DWORD got = 0;
  while (ReadFile(child.Output, &byte, 1, &got, nullptr) && got == 1 && byte != '\n') {
    if (byte != '\r') line += byte;
  }
  return line;
}

/// Ends the child's input, waits for its end; its exit status.
inline DWORD WaitForChild(ChildProcess& child) {
  CloseHandle(child.Input);
  WaitForSingleObject(child.Process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.Process, &status);
  CloseHandle(child.Process);
  CloseHandle(child.Output);
  child = ChildProcess{};
  return status;
}
