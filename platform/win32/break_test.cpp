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
#include "tests/support/windows_child.h"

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
    const std::string when(c.When, c.When + wcslen(c.When));
    ChildProcess child;
    ASSERT_TRUE(StartChild(L"--child " + std::wstring(c.When), child)) << GetLastError();
    std::string output;
    for (std::string line = ReadChildLine(child); !line.empty(); line = ReadChildLine(child)) output += line + "\n";
    EXPECT_EQ(output, c.Output) << "a request " << when;
    EXPECT_EQ(WaitForChild(child), c.Status) << "a request " << when;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return RunChild(argv[2], argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
