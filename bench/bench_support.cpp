/*
 * Makes and compares the benchmark's files, sets up and tears down single passes, and times whole
 * runs in child processes. RunWholeInChild forks and executes the program again; there
 * WholeRunChildMain prepares and times ProcessFile, and its seconds come back through a pipe while
 * CPU time and peak memory come from wait4. PreparePass needs a PrepareRun before it and an
 * EndPass after it, because they share the work files and the global buffers.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "files/trailer.h"
#include "files/work_files.h"
#include "front/dialogue.h"
#include "front/main_flow.h"
#include "guard/error_reporter.h"
#include "guard/exit_chain.h"
#include "guard/keyboard_guard.h"
#include "platform/sim/sim.h"
#include "tests/support/run_setup.h"

namespace {

double CpuOf(const struct rusage& usage) {
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Holds the calling process to the first `cpus` processors it may use (0:
/// leaves it as it is).
void HoldToCpus(int cpus) {
  if (cpus <= 0) return;
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  // Takes processors in ascending order from those allowed: with 2, 3, 5 and 7 allowed and cpus =
  // 2, it chooses 2 and 3. Asking for more than there are chooses them all.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  // The mask survives execl and passes to later children and threads, so setting it in the forked
  // child holds the whole run and leaves the parent as it was.
  sched_setaffinity(0, sizeof chosen, &chosen);
}

// A missing file counts as 0 bytes, so growth can be sampled before the temporary file exists.
int64_t SizeOf(const char* name) {
  struct stat found {};
  return stat(name, &found) == 0 ? static_cast<int64_t>(found.st_size) : 0;
}

}  // namespace

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void EnterBenchDirectory(const std::string& directory) {
  std::filesystem::create_directories(directory);
  std::filesystem::current_path(directory);
}

void MakeRandomFile(const std::string& name, int64_t size) {
  std::error_code error;
  if (std::filesystem::file_size(name, error) == static_cast<uintmax_t>(size) && !error) return;
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return;
  std::vector<uint64_t> chunk(1 << 17);
  // The fixed start value gives the same bytes on every run, and makes a smaller file a prefix of
  // a larger one.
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
    // Different lengths show as different counts: 1.5 MiB against 1 MiB can agree in the first
    // round, then reads 524288 bytes against 0. Two empty files are the same.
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

// The buffers stay allocated until EndPass deletes them; a second call before that would overwrite
// the pointers and lose the first pair.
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

WholeRunResult RunWholeInChild(const std::string& program, char mode, const std::string& path, int cpus,
                               std::vector<GrowthSample>* growth) {
  WholeRunResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  std::fflush(nullptr);
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    HoldToCpus(cpus);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const std::string modeText(1, mode);
    execl(program.c_str(), program.c_str(), "--whole-run", modeText.c_str(), path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held its own write end open, the reads below would never meet the end of the
  // pipe.
  close(out[1]);
  int status = 0;
  struct rusage usage {};
  bool ended = false;
  if (growth != nullptr) {
    // The child says its time only at its end: until then, sample.
    while (child > 0 && !ended) {
      // WNOHANG gives 0 while the child runs. Once the child is reaped, ended skips the second
      // wait4, which would fail for a child already collected.
      ended = wait4(child, &status, WNOHANG, &usage) == child;
      growth->push_back({Now() - start, SizeOf(BenchTempName)});
      if (!ended) usleep(10000);
    }
  }
  char text[64] = {};
  size_t got = 0;
  // Reads until the child's end of the pipe closes, since a line may arrive in parts. At most 63
  // bytes are taken, so the last zero ends the string for sscanf.
  for (ssize_t n; got + 1 < sizeof text && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<size_t>(n);
  close(out[0]);
  if (child < 0) return result;
  if (!ended && wait4(child, &status, 0, &usage) != child) return result;
  result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text, "%lf", &result.Seconds) == 1;
  // Memory and CPU time cover the child's preparation too, while Seconds spans ProcessFile alone.
  result.PeakRssKiB = usage.ru_maxrss;
  result.CpuSeconds = CpuOf(usage);
  return result;
}

WholeRunResult RunComposite(const std::string& path, bool encrypting, int cpus) {
  WholeRunResult result;
  std::string script = encrypting ? "openssl enc" : "openssl enc -d";
  script += " -aes-256-cbc -pbkdf2 -pass pass:";
  script += BenchPassword;
  // The && chain stops at the first failing step and makes that step's status the shell's, so one
  // exit status speaks for them all.
  script += " -in '" + path + "' -out composite.tmp && shred -n1 -u '" + path + "' && mv composite.tmp '" + path +
            "' && sync";
  std::fflush(nullptr);
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    HoldToCpus(cpus);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return result;
  result.Seconds = Now() - start;
  result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // With several tools under one shell, this is the largest single peak among them, not their sum.
  result.PeakRssKiB = usage.ru_maxrss;
  result.CpuSeconds = CpuOf(usage);
  return result;
}

void CopySynced(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  SyncEverything();
}

void SyncEverything() { sync(); }

double ProcessCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return CpuOf(usage);
}

// ProcessFile is expected to leave by throwing SimulatedEnd. Status 2 means the preparation
// failed, 3 that the run ended with an error status, and 4 that ProcessFile returned without
// throwing; the parent accepts 0 alone.
int WholeRunChildMain(char mode, const std::string& path) {
  if (!PrepareRun(mode, path)) return 2;
  const double start = Now();
  try {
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
