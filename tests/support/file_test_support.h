#pragma once
// Test support for the file services: a fresh directory per test that is also
// the process's current directory, small helpers to make and read files, and
// a way to run a piece of the program in a forked child.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

/// A fixture whose tests run inside a new, empty directory of their own.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vaultix-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Root = pattern;
    Previous = std::filesystem::current_path();
    std::filesystem::current_path(Root);
  }

  void TearDown() override {
    std::filesystem::current_path(Previous);
    // Tests may leave directories without write permission behind.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root, ignored)) {
      if (entry.is_directory(ignored)) chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(Root, ignored);
  }

  std::filesystem::path Root;
  std::filesystem::path Previous;
};

/// Writes `bytes` to `name`, replacing what was there; the test fails when
/// that cannot be done (a read-only file, as a user other than root), so
/// that it never goes on with the old contents.
inline void PutFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) {
    ADD_FAILURE() << "cannot write " << name << ": " << std::strerror(errno);
    return;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "could not write all of " << name;
}

/// The whole content of `name`, or nothing when it cannot be read.
inline std::optional<std::string> FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

/// The names in the current directory, sorted.
inline std::vector<std::string> CurrentEntries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

/// Removes everything in the current directory.
inline void EmptyCurrentDirectory() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
}

inline bool EntryExists(const std::string& name) {
  struct stat found;
  return lstat(name.c_str(), &found) == 0;
}

/// The permission bits of `name`.
inline unsigned PermissionBits(const std::string& name) {
  struct stat found;
  if (stat(name.c_str(), &found) != 0) return 0xFFFFFFFF;
  return found.st_mode & 07777;
}

/// `size` bytes that repeat only after a long stretch, so a misplaced or lost
/// byte shows.
inline std::string SampleBytes(size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

/// How a forked child ended.
struct ChildEnd {
  bool Killed = false;  // by a signal (its number in Code), else exited with Code
  int Code = 0;
};

/// Whether the child was stopped by the file trap (SIGKILL).
inline bool KilledByTrap(const ChildEnd& end) { return end.Killed && end.Code == SIGKILL; }

/// Runs `body` in a forked child; the child ends with `body`'s result as its
/// exit code unless something kills it first.
template <typename Body>
ChildEnd RunInChild(Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}
