/*
 * Sets up the files and program state a measured pass needs, and starts and times whole runs in
 * processes of their own. A pass run alone goes through PrepareRun, PreparePass, the pass itself
 * and EndPass, in that order, since each relies on the globals and work files the one before left.
 * For a whole run, RunWholeInChild starts the program again with its standard output on a pipe;
 * there WholeRunChildMain times ProcessFile and prints the seconds, which the parent parses after
 * checking nothing but the exit status and that text.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cipher/block_schedule.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"
#include "files/passes.h"
#include "tests/support/run_setup.h"
#include "files/trailer.h"
#include "files/work_files.h"
#include "front/dialogue.h"
#include "front/main_flow.h"
#include "guard/error_reporter.h"
#include "guard/exit_chain.h"
#include "guard/keyboard_guard.h"
#include "platform/sim/sim.h"

namespace {

double CpuOf(const struct rusage& usage) {
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void EnterBenchDirectory(const std::string& directory) {
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
}

void MakeRandomFile(const std::string& name, int64_t size) {
  std::error_code error;
  // The error_code form makes a missing file an error instead of an exception, so it falls through
  // and is made. An existing file is judged by its length alone.
  if (std::filesystem::file_size(name, error) == static_cast<uintmax_t>(size) && !error) return;
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return;
  std::vector<uint64_t> chunk(1 << 17);
  // The fixed start makes the contents repeatable: a longer file begins with the bytes of a
  // shorter one.
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (int64_t written = 0; written < size;) {
    for (uint64_t& word : chunk) {
      // splitmix64: cheap, and no pattern a pass could profit from
      x += 0x9E3779B97F4A7C15u;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      word = z ^ (z >> 31);
    }
    // Cuts the last piece to fit: 1572864 bytes go out as one full 1048576-byte chunk and then
    // 524288 bytes.
    const auto piece = static_cast<size_t>(std::min<int64_t>(size - written, int64_t(chunk.size() * 8)));
    std::fwrite(chunk.data(), 1, piece, file);
    written += static_cast<int64_t>(piece);
  }
  std::fclose(file);
}

void WarmFile(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::vector<char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    // Differing counts mean differing lengths, so they settle the answer before any bytes are
    // compared. Two empty files count as the same, a file that can't be opened as different.
    same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<long>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

bool PrepareRun(char mode, const std::string& path) {
  std::remove(BenchTempName);
  return SetUpRun(BenchPassword, mode, path, BenchTempName) == TrailerCheck::TrailerMatch;
}

// Allows one pass per PrepareRun: StartPassState reads Digests but does not key Rc4 again. The
// buffers taken here belong to the pass until EndPass deletes them.
void PreparePass() {
  SeekWorkFile(SourceFile, 0);
  SeekWorkFile(TempFile, 0);
  TruncateWorkFile(TempFile);
  StartPassState();
  InBuffer = new uint8_t[BlockCapacity];
  OutBuffer = new uint8_t[BlockCapacity];
}

void EndPass(const std::string& keepAs) {
  ForgetWorkFiles();
  delete[] InBuffer;
  delete[] OutBuffer;
  InBuffer = OutBuffer = nullptr;
  if (keepAs.empty()) {
    std::remove(BenchTempName);
  } else {
    std::rename(BenchTempName, keepAs.c_str());
  }
}

WholeRunResult RunWholeInChild(const std::string& program, char mode, const std::string& path) {
  WholeRunResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string modeText(1, mode);
    execl(program.c_str(), program.c_str(), "--whole-run", modeText.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see the end of the pipe.
  close(out[1]);
  char text[64] = {};
  size_t got = 0;
  // A pipe may hand the text over in parts, so reading goes on to its end. At most 63 bytes are
  // taken, which leaves a zero to end the string for sscanf.
  for (ssize_t n; got + 1 < sizeof text && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;) got += static_cast<size_t>(n);
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return result;
  // The tests stop at the first failure, so Seconds stays 0 unless the child exited normally with
  // status 0.
  result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text, "%lf", &result.Seconds) == 1;
  result.PeakRssKiB = usage.ru_maxrss;
  result.CpuSeconds = CpuOf(usage);
  return result;
}

WholeRunResult RunComposite(const std::string& path) {
  WholeRunResult result;
  // The && chain lets shred touch the source only after openssl has succeeded, and makes the
  // shell's status 0 only if each step worked.
  const std::string script = "openssl enc -aes-256-cbc -pbkdf2 -pass pass:" + std::string(BenchPassword) + " -in '" + path +
                             "' -out composite.tmp && shred -n1 -u '" + path + "' && mv composite.tmp '" + path +
                             "' && sync";
  std::fflush(nullptr);
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return result;
  result.Seconds = Now() - start;
  result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The peak is that of the largest single process among the shell and the tools it waited for,
  // not their sum; the CPU time below is a sum.
  result.PeakRssKiB = usage.ru_maxrss;
  result.CpuSeconds = CpuOf(usage);
  return result;
}

double ProcessCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return CpuOf(usage);
}

int WholeRunChildMain(char mode, const std::string& path) {
  if (!PrepareRun(mode, path)) return 2;
  const double start = Now();
  try {
    // A finished run leaves ProcessFile by throwing SimulatedEnd, so a plain return is a failure
    // and gives status 4.
    ProcessFile(CurrentRun);
  } catch (const SimulatedEnd& end) {
    const double seconds = Now() - start;
    // The run ended by itself with status 0 only after "Done!".
    if (end.Status != 0 || ExitStatus != 0) return 3;
    std::printf("%.6f\n", seconds);
    return 0;
  }
  return 4;
}
