#pragma once
// Test support for whole runs of the file processing: the state the dialogue
// leaves behind for ProcessFile, the expected console transcript, and the
// trailer a password gives.

#include <string>
#include <string_view>

#include "cipher/block_schedule.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "files/passes.h"
#include "files/trailer.h"
#include "files/work_files.h"
#include "files/work_files_shared.h"
#include "front/dialogue.h"
#include "front/main_flow.h"
#include "tests/support/file_test_support.h"
#include "tests/support/program_fixture.h"
#include "tests/support/run_setup.h"

/// The temporary name every prepared run uses, so a test knows where to look.
inline const std::string TestTempName = "tempfile.tmp";


/// SetUpRun with the temporary name of the tests.
inline TrailerCheck PrepareRun(std::string_view password, char mode, const std::string& path) {
  return SetUpRun(password, mode, path, TestTempName);
}

/// ProcessFile until the program ends; its exit status.
inline int RunProcessFile() {
  return RunUntilEnd([] { ProcessFile(CurrentRun); });
}

/// The rows of the simulated screen, one "\n" after each, up to the last
/// row that holds anything.
inline std::string ScreenRows() {
  std::string all, pending;
  for (int row = 1; row <= 25; ++row) {
    const std::string text = SimRowText(row);
    pending += text + "\n";
    if (!text.empty()) {
      all += pending;
      pending.clear();
    }
  }
  return all;
}

/// The number of the runtime error reported on `screen`, 0 if none was.
inline int ReportedError(const std::string& screen) {
  const size_t at = screen.find("Runtime Error #");
  return at == std::string::npos ? 0 : std::atoi(screen.c_str() + at + 15);
}

/// The name `screen` says the result is kept under, or "". The name ends
/// the line, or what the line says next after a ";".
inline std::string KeptAs(const std::string& screen) {
  const std::string line = "Result kept as ";
  const size_t at = screen.find(line);
  if (at == std::string::npos) return "";
  const size_t from = at + line.size();
  return screen.substr(from, screen.find_first_of(";\n", from) - from);
}

/// A whole run from the dialogue's state to its end: its exit status, which
/// is the number of the error it reported (0 for none).
inline int RunToTheEnd(std::string_view password, char mode, const std::string& path) {
  const int status = RunUntilEnd([&] {
    PrepareRun(password, mode, path);
    ProcessFile(CurrentRun);
  });
  ForgetWorkFiles();
  EXPECT_EQ(status, ReportedError(ScreenRows())) << "the exit status is the reported error's number";
  return status;
}

/// The encrypted form of `plain` under `password`, made in a side directory.
inline std::string EncryptedForm(const std::string& plain, std::string_view password) {
  std::filesystem::create_directory("side");
  PutFile("side/x", plain);
  EXPECT_EQ(RunToTheEnd(password, 'E', "side/x"), 0);
  std::string encrypted = FileBytes("side/x").value_or("");
  std::filesystem::remove_all("side");
  return encrypted;
}

/// How `lines` stand on the 80-column screen: each broken into rows of 80,
/// with the spaces at a row's end not shown. A line that fills its last row
/// has moved the cursor on to the next one before its line break.
inline std::string AsScreenRows(std::initializer_list<std::string> lines) {
  std::string rows;
  for (const std::string& line : lines) {
    for (size_t start = 0; start == 0 || start < line.size(); start += 80) {
      std::string row = line.substr(start, 80);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows += row + "\n";
    }
    if (!line.empty() && line.size() % 80 == 0) rows += "\n";
  }
  return rows;
}

/// The transcript of a whole successful run in `mode` with `dots` blocks.
inline std::string ExpectedTranscript(char mode, int dots) {
  const std::string first = (mode == 'E' ? "Encrypting" : "Decrypting") + std::string(dots, '.') + " \xFB";
  return AsScreenRows({first, "Writing file... Done!"});
}

/// The 8 bytes a file encrypted under `password` ends with.
inline std::string TrailerFor(std::string_view password) {
  const uint32_t digest = CheckDigest(MakeText(password));
  const char bytes[8] = {3,
                         'V',
                         'X',
                         '7',
                         static_cast<char>(digest),
                         static_cast<char>(digest >> 8),
                         static_cast<char>(digest >> 16),
                         static_cast<char>(digest >> 24)};
  return std::string(bytes, 8);
}

/// The number of blocks (progress dots) a pass over `size` bytes takes: the
/// schedule's lengths, each taking what is left, until a block takes nothing
/// at the end.
inline int BlocksFor(int64_t size) {
  const int32_t saved = BlockLengthState;
  BlockLengthState = BlockLengthStart;
  int64_t position = 0;
  int blocks = 0;
  for (;;) {
    const int64_t got = std::min<int64_t>(NextBlockLength(), size - position);
    position += got;
    ++blocks;
    if (got == 0 && position == size) break;
  }
  BlockLengthState = saved;
  return blocks;
}
