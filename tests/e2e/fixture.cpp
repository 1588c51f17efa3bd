/*
 * Builds the expected texts, prepares the files and drives the terminal for the end-to-end tests.
 * A test gets its own directory in SetUp, starts the program there through Run, and then compares
 * the transcript and the files with what it expects. The free functions that wait for prompts
 * report failure by their return value, while the Expect methods record gtest failures against Run
 * and Dir. An ASSERT inside a helper leaves only that helper, so the calling test goes on.
 * TearDown ends the program before it removes the directory the program works in.
 */
#include "tests/e2e/fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>

#include "front/banner_plain.h"

std::string ProgramPath() { return VAULTIX_PROGRAM; }

namespace {

// A text as the terminal shows it, without the blanks at its end.
std::string Shown(std::string_view text) {
  std::string line = FromCodePage437(text);
  // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

}  // namespace

std::vector<std::string> OpeningBannerLines() {
  return {Shown(plain::OpeningLine1), Shown(plain::OpeningLine2), ""};
}

std::vector<std::string> FileBannerLines() {
  return {
      "", Shown(plain::BannerLineA), Shown(plain::BannerLineC), Shown(plain::BannerLineB), Shown(plain::BannerLineA),
      ""};
}

// The inner block closes the stream, which writes out its buffer, before the mode is set. Setting
// the mode last lets a 0444 file be filled first, and chmod, unlike file creation, is not subject
// to the umask.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int FileMode(const std::string& path) {
  struct stat info {};
  // lstat does not follow symbolic links, so a link reports its own bits. The mask drops the file
  // type: 0100444 gives 0444.
  if (lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator promises no order, so sorting is what lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsTempName(std::string_view name) {
  // The size is tested first, so name[8] exists when it is read.
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != 8 && (name[i] < 'a' || name[i] > 'y')) return false;
  }
  return true;
}

std::string SampleBytes(size_t count, unsigned salt) {
  std::mt19937 generator(salt);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    // Runs of text-like bytes between random ones, as in real files.
    bytes[i] = (i / 64) % 3 == 0 ? static_cast<char>('a' + i % 26) : static_cast<char>(generator());
  }
  return bytes;
}

std::string WithCommas(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one at i = 1
    // (six left) and i = 4 (three left), giving 1,234,567. The test for i > 0 keeps 123 from
    // becoming ,123.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

FileVector LoadVector(const std::string& name) {
  FileVector vector;
  std::string problem;
  ReadVectorFile(std::string(VAULTIX_VECTOR_DIR) + "/" + name, vector, problem);
  // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value; the caller
  // gets the vector even after a failure.
  EXPECT_EQ(problem, "");
  return vector;
}

std::vector<std::string> VectorNames(bool refusals) {
  std::vector<std::string> names;
  for (const auto& [name, vector, problem] : ReadVectorFiles(VAULTIX_VECTOR_DIR)) {
    const bool refused = problem.empty() && vector.Expect != VectorOutcome::Success;
    if (refused == refusals) names.push_back(name);
  }
  return names;
}

bool EnterAt(TerminalRun& run, std::string_view prompt, std::string_view keys, int occurrence) {
  if (!WaitForText(run, prompt, occurrence)) return false;
  SendText(run, keys);
  SendKey(run, VTERM_KEY_ENTER);
  return true;
}

bool AnswerDialogue(TerminalRun& run, char mode, const std::string& password) {
  if (!WaitForText(run, ModePrompt)) return false;
  SendChar(run, static_cast<unsigned char>(mode));
  if (!EnterAt(run, "Enter Password: ", password)) return false;
  // Only a capital 'D' skips the second password prompt; any other mode waits for it.
  return mode == 'D' || EnterAt(run, "Verify        : ", password);
}

std::string JoinedLine(const TerminalRun& run, int line) {
  std::string text;
  for (; line < LineCount(run); ++line) {
    text += LineText(run, line);
    // The last column decides: a blank cell there ends the text, anything else means it runs on.
    if (CellAt(run, CellPos{line, ScreenColumns - 1}).Text == " ") break;
  }
  return text;
}

int FindLine(const TerminalRun& run, std::string_view start, int from) {
  for (int line = from; line < LineCount(run); ++line) {
    if (LineText(run, line).starts_with(start)) return line;
  }
  return -1;
}

void EndToEndTest::SetUp() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vaultix-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. Dir is set only
  // once that has worked.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make " << pattern;
  Dir = pattern;
}

void EndToEndTest::TearDown() {
  if (HasFailure()) std::cerr << DescribeScreen(Run);
  StopProgram(Run);
  std::error_code ignored;
  // Read-only files and directories must not keep the directory alive.
  std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(Dir, ignored);
}

void EndToEndTest::Start(const std::vector<std::string>& args) { StartProgram(Run, ProgramPath(), args, Dir); }

void EndToEndTest::Restart(const std::vector<std::string>& args) {
  // The old run must be stopped while Run still refers to it; the new TerminalRun then starts
  // without the old run's state. Files in Dir stay.
  StopProgram(Run);
  Run = TerminalRun{};
  Start(args);
}

bool EndToEndTest::StartAtModePrompt(const std::string& name, std::string_view bytes, mode_t mode) {
  WriteFile(PathOf(name), bytes, mode);
  Start({name});
  return WaitForText(Run, ModePrompt);
}

std::string EndToEndTest::PathOf(const std::string& name) const { return Dir + "/" + name; }

void EndToEndTest::ExpectEndWith(int code) {
  ASSERT_TRUE(WaitForExit(Run)) << "the program did not end\n" << DescribeScreen(Run);
  // A nonzero signal fails here, so this check suits only runs that exit by themselves.
  EXPECT_EQ(ExitSignal(Run), 0);
  EXPECT_EQ(ExitCode(Run), code);
  EXPECT_TRUE(SameModes(Run.ModesBefore, Run.ModesAfter))
      << "before: " << DescribeModes(Run.ModesBefore) << "\nafter:  " << DescribeModes(Run.ModesAfter);
  EXPECT_TRUE(Run.CursorVisible) << "the cursor is left hidden";
  for (int i = 0; i < static_cast<int>(PrefillLines.size()); ++i) EXPECT_EQ(LineText(Run, i), PrefillLines[i]);
}

void EndToEndTest::ExpectFreshLine() {
  const CellPos cursor = CursorAt(Run);
  EXPECT_TRUE(cursor.Column == 0 && LineText(Run, cursor.Line).empty()) << "the cursor is left after text\n"
                                                                        << DescribeScreen(Run);
}

void EndToEndTest::ExpectBanners(bool withFile) {
  const std::vector<std::string> opening = OpeningBannerLines();
  for (int i = 0; i < static_cast<int>(opening.size()); ++i) {
    EXPECT_EQ(LineText(Run, FirstProgramLine + i), opening[i]) << "opening line " << i + 1;
    ExpectBoldColumns(FirstProgramLine + i, {});
  }
  if (!withFile) return;
  const std::vector<std::string> banner = FileBannerLines();
  // Same order as FileBannerLines. The sizes come from the unconverted constants because Shown has
  // cut the blanks at the end; a width of 0 gives an empty range.
  const int widths[] = {0,
                        static_cast<int>(plain::BannerLineA.size()),
                        static_cast<int>(plain::BannerLineC.size()),
                        static_cast<int>(plain::BannerLineB.size()),
                        static_cast<int>(plain::BannerLineA.size()),
                        0};
  for (int i = 0; i < static_cast<int>(banner.size()); ++i) {
    const int line = FirstProgramLine + static_cast<int>(opening.size()) + i;
    EXPECT_EQ(LineText(Run, line), banner[i]) << "file banner line " << i + 1;
    ExpectBoldColumns(line, {{0, widths[i]}});
  }
}

void EndToEndTest::ExpectLinesFrom(int line, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = Transcript(Run);
  // A line past the end, or a -1 from FindLine, which becomes a huge size_t, is clamped to the
  // size and yields an empty tail.
  const std::vector<std::string> tail(lines.begin() + std::min<size_t>(static_cast<size_t>(line), lines.size()),
                                      lines.end());
  EXPECT_EQ(tail, expected) << "transcript from line " << line;
}

void EndToEndTest::ExpectBoldColumns(int line, const std::vector<std::pair<int, int>>& ranges) {
  // One mark per cell, "B" bold and "." normal, so a failure shows the whole
  // line. A blank cell looks the same in either intensity: it is not compared.
  std::string expected(ScreenColumns, '.');
  std::string shown(ScreenColumns, '.');
  // The pair {2, 5} marks columns 2 to 4. Ranges must lie within the row: a larger end makes
  // expected longer than shown, and the comparison fails.
  for (const auto& [first, last] : ranges) expected.replace(first, last - first, last - first, 'B');
  for (int c = 0; c < ScreenColumns; ++c) {
    const ScreenCell cell = CellAt(Run, {line, c});
    if (cell.Text == " ") expected[c] = shown[c] = ' ';
    if (cell.Text != " " && cell.Bold) shown[c] = 'B';
  }
  EXPECT_EQ(shown, expected) << "bold cells of line " << line << " \"" << LineText(Run, line) << "\"";
}

void EndToEndTest::ExpectNoBoldFrom(int from) {
  for (int line = from; line < LineCount(Run); ++line) ExpectBoldColumns(line, {});
}

void EndToEndTest::ExpectDirectory(const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(DirectoryEntries(Dir), sorted);
}

void EndToEndTest::ExpectSourceAndEmptyTempFile(const std::string& source) {
  const std::vector<std::string> names = DirectoryEntries(Dir);
  // Stops here unless there are exactly two names, since both are indexed below. Their sorted
  // order depends on the random name, so the source may be either one.
  ASSERT_EQ(names.size(), 2u) << "expected " << source << " and a temporary file";
  const std::string& temp = names[0] == source ? names[1] : names[0];
  EXPECT_TRUE(IsTempName(temp)) << temp;
  EXPECT_EQ(ReadFile(PathOf(temp)), "") << temp;
}
