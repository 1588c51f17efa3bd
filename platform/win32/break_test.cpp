// Break requests of the Windows tool's process as the console's handler
// leaves them (its event set, on the system's thread): one that comes while
// they are deferred waits for PassBreakRequests and then ends the process
// with 255; one that came before the deferral ends it as the deferral
// begins, before any of the work that may not be cut in two. Each case runs
// in a child process of this program, which the break ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/win32/break_paths.h"
#include "platform/win32/windows_api.h"

namespace {

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The break routine; the process ends after it.
void SayEnded() { Say("ended"); }

/// The child: a break request comes `when` ("before" the deferral,
/// "during" it, or "never").
int RunChild(const std::string& when, int argc, char** argv) {
  StartPlatform(argc, argv);
  SetBreakHandler(SayEnded);
  if (when == "before") SetEvent(BreakRequestEvent());
  DeferBreakRequests();
  Say("deferred");
  if (when == "during") SetEvent(BreakRequestEvent());
  Say(BreakRequestWaiting() ? "waiting" : "none waiting");
  PassBreakRequests();
  Say("went on");
  return 0;
}

struct ChildEnd {
  std::string Output;  // its lines, each ended by "\n"
  DWORD Status = 0;
};

ChildEnd RunChildProcess(const std::wstring& when) {
  wchar_t self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + when;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE reading = nullptr;
  HANDLE writing = nullptr;
  ChildEnd end;
  EXPECT_TRUE(CreatePipe(&reading, &writing, &inherited, 0));
  SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = start.hStdError = writing;
  PROCESS_INFORMATION child{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
  CloseHandle(writing);
  EXPECT_TRUE(started) << GetLastError();
  if (started) {
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(reading, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      for (DWORD k = 0; k < got; ++k) {
        if (buffer[k] != '\r') end.Output += buffer[k];
      }
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &end.Status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  CloseHandle(reading);
  return end;
}

TEST(WindowsBreaks, WhenTheRequestComesDecidesWhereTheRunEnds) {
  struct Case {
    const wchar_t* When;
    std::string Output;
    DWORD Status;
  };
  const Case cases[] = {
      {L"during", "deferred\nwaiting\nended\n", 255},
      {L"before", "ended\n", 255},
      {L"never", "deferred\nnone waiting\nwent on\n", 0},
  };
  for (const Case& c : cases) {
    const ChildEnd end = RunChildProcess(c.When);
    EXPECT_EQ(end.Output, c.Output) << "a request " << std::string(c.When, c.When + wcslen(c.When));
    EXPECT_EQ(end.Status, c.Status) << "a request " << std::string(c.When, c.When + wcslen(c.When));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return RunChild(argv[2], argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
