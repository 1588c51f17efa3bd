#pragma once
// What every end-to-end test shares: a fresh directory per test, the program
// run in it under the terminal harness, files on disk, and the checks that
// hold after every end of the program.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/terminal.h"
#include "tests/support/vector_file.h"

/// The program under test, as it is started (its argument 0).
std::string ProgramPath();

/// Transcript line of the first opening line: right below the prefilled lines.
constexpr int FirstProgramLine = 3;

/// Transcript line of the mode prompt: after the opening and the file banner.
constexpr int ModeLine = FirstProgramLine + 9;

/// The mode prompt as the terminal shows it, before the answer.
constexpr std::string_view ModePrompt = "Encrypt/Decrypt? ";

/// The opening banner as the terminal shows it: two lines and an empty one.
std::vector<std::string> OpeningBannerLines();

/// The file banner as the terminal shows it: six lines, the first and last empty.
std::vector<std::string> FileBannerLines();

/// Writes `bytes` to `path` and gives it the permission bits `mode`.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0644);

/// The whole content of `path` ("" if it cannot be read).
std::string ReadFile(const std::string& path);

/// The permission bits of `path`, or -1 if it has no entry.
int FileMode(const std::string& path);

/// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> DirectoryEntries(const std::string& dir);

/// True for a temporary file's name: eight letters a to y, ".", three letters a to y.
bool IsTempName(std::string_view name);

/// `count` bytes of varied content (not all alike, every byte value present),
/// the same for the same `salt`.
std::string SampleBytes(size_t count, unsigned salt);

/// `value` in decimal with a comma between groups of three digits.
std::string WithCommas(uint64_t value);

/// The vector in the project's file `name` under tests/vectors.
FileVector LoadVector(const std::string& name);

/// The names of the vector files under tests/vectors whose runs succeed
/// (`refusals` false) or are refused (`refusals` true), sorted. A file that
/// cannot be read counts as a success, so that its test fails on it.
std::vector<std::string> VectorNames(bool refusals);

/// Waits for the `occurrence`-th `prompt`, then types `keys` and Enter; false
/// if the prompt does not come.
bool EnterAt(TerminalRun& run, std::string_view prompt, std::string_view keys, int occurrence = 1);

/// Answers the mode prompt with `mode` and the password prompts (one when
/// decrypting, two when encrypting) with `password`; false if a prompt does
/// not come.
bool AnswerDialogue(TerminalRun& run, char mode, const std::string& password);

/// Transcript line `line` joined with the lines it runs on into: a full row
/// continues on the next one.
std::string JoinedLine(const TerminalRun& run, int line);

/// First transcript line at or after `from` that begins with `start`, or -1.
int FindLine(const TerminalRun& run, std::string_view start, int from = 0);

/// A fresh directory per test and the program run in it.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Starts the program with `args` in the test's directory.
  void Start(const std::vector<std::string>& args);

  /// Ends the current run and starts a new one with `args`.
  void Restart(const std::vector<std::string>& args);

  /// Writes `name` with `bytes`, starts the program on it and waits for the
  /// mode prompt; false if the prompt does not come.
  bool StartAtModePrompt(const std::string& name, std::string_view bytes, mode_t mode = 0644);

  /// `name` inside the test's directory.
  std::string PathOf(const std::string& name) const;

  /// Waits for the end; checks status `code`, terminal modes equal to those
  /// before, the cursor visible, and the prefilled lines still there.
  void ExpectEndWith(int code);

  /// The cursor at the start of an empty line, where the shell's prompt goes
  /// after an end by a signal.
  void ExpectFreshLine();

  /// Checks the opening banner (normal intensity) and, unless `withFile` is
  /// false, the file banner below it (bold).
  void ExpectBanners(bool withFile = true);

  /// Checks that the transcript from `line` on is exactly `expected`.
  void ExpectLinesFrom(int line, const std::vector<std::string>& expected);

  /// Checks that on `line` exactly the columns in [first, last) ranges are bold.
  void ExpectBoldColumns(int line, const std::vector<std::pair<int, int>>& ranges);

  /// Checks that the transcript lines from `from` to the end show nothing in bold.
  void ExpectNoBoldFrom(int from);

  /// Checks that the test's directory holds `names` and nothing else.
  void ExpectDirectory(const std::vector<std::string>& names);

  /// Checks that the directory holds `source` and one temporary file, empty.
  void ExpectSourceAndEmptyTempFile(const std::string& source);

  TerminalRun Run;
  std::string Dir;
};
