#pragma once
// Test support for whole runs among other users and processes: a run from
// the dialogue's state to its end in this process, with the test platform's
// file trap acting at chosen moments, and pieces run as another user.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/sim/file_trap.h"
#include "tests/support/run_test_support.h"

/// The other user of the tests (nobody) when they run as root.
constexpr uid_t OtherUser = 65534;

inline bool IsRoot() { return geteuid() == 0; }

/// Runs `body` in a child that is the other user (nobody) when the tests run
/// as root, and this user otherwise; `body`'s result, or 200 when the child
/// could not change its user.
template <typename Body>
int AsOtherUser(Body body) {
  return RunInChild([&body] {
           if (IsRoot() && (setgroups(0, nullptr) != 0 || setresgid(OtherUser, OtherUser, OtherUser) != 0 ||
                            setresuid(OtherUser, OtherUser, OtherUser) != 0)) {
             return 200;
           }
           return body();
         })
      .Code;
}

/// Gives `name` to the other user, when there is one.
inline void GiveToOtherUser(const std::string& name) {
  if (IsRoot()) {
    ASSERT_EQ(lchown(name.c_str(), OtherUser, OtherUser), 0);
  }
}

/// Whether a file in the current directory can be watched for writers (the
/// file system has leases): what the tests of the watch need.
inline bool WritersCanBeWatchedHere() {
  PutFile("probe", "p");
  int here = -1;
  int probe = -1;
  bool watched = OpenDirectory(".", here) == 0 && OpenFileToRead(here, "probe", probe) == 0 &&
                 WatchForWriters(probe) == 0;
  if (probe >= 0) CloseFile(probe);
  if (here >= 0) CloseFile(here);
  std::filesystem::remove("probe");
  return watched;
}

/// How a run ended: its exit status, the runtime error it reported (0 for
/// none) and its screen.
struct RunEnd {
  int Status = 0;
  int Error = 0;
  std::string Screen;
};

/// A whole run from the dialogue's state to its end, in this process.
/// `beforePass` acts between the dialogue and the pass, as the user types
/// the password. The file trap's action is cleared afterwards.
inline RunEnd RunWhole(std::string_view password, char mode, const std::string& path,
                       void (*beforePass)() = nullptr) {
  RunEnd end;
  end.Status = RunUntilEnd([&] {
    PrepareRun(password, mode, path);
    if (beforePass != nullptr) beforePass();
    ProcessFile(CurrentRun);
  });
  TrapAction = nullptr;
  ForgetWorkFiles();
  end.Screen = ScreenRows();
  end.Error = ReportedError(end.Screen);
  return end;
}

/// RunWhole in a child process, for a run that may end in the middle of its
/// pass: the memory such an end leaves taken stays with the child. The trap
/// as set goes with it; here it is cleared afterwards.
inline RunEnd RunWholeApart(std::string_view password, char mode, const std::string& path) {
  int screen[2];
  if (pipe(screen) != 0) return {};
  const ChildEnd child = RunInChild([&] {
    close(screen[0]);
    const RunEnd end = RunWhole(password, mode, path);
    const ssize_t size = static_cast<ssize_t>(end.Screen.size());
    return write(screen[1], end.Screen.data(), end.Screen.size()) == size ? end.Status : 250;
  });
  close(screen[1]);
  TrapAction = nullptr;
  RunEnd end;
  end.Status = child.Killed ? -1 : child.Code;
  char buffer[4096];
  for (ssize_t n; (n = read(screen[0], buffer, sizeof buffer)) > 0;)
    end.Screen.append(buffer, static_cast<size_t>(n));
  close(screen[0]);
  end.Error = ReportedError(end.Screen);
  return end;
}
