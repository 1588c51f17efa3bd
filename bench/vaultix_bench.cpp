// The speed of the passes, side by side with their baselines, on files of
// random bytes on the local disk:
//   - the encrypt and decrypt passes (the file in the page cache), with the
//     threads the machine offers, and held to two threads and to one;
//   - the same passes done the plain way, one CipherByte per byte;
//   - RC4 alone over as many bytes (fast and one Rc4Next call per byte);
//   - a plain copy of the file with fsync (the disk's floor);
//   - whole runs from the start of ProcessFile to its end after "Done!"
//     (the flushes, the wipe and the renames included), each in a fresh
//     process, with that process's peak resident memory.
// A summary with the ratios follows Google Benchmark's own table.
//
// Usage: vaultix_bench [--sizes=64,256] [Google Benchmark flags]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/reference.h"
#include "cipher/fast/fast_pass.h"
#include "files/passes.h"
#include "platform/sim/sim.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

/// Seconds of every measured repetition, by measurement name.
std::map<std::string, std::vector<double>> Measured;
std::map<std::string, int64_t> PeakRssKiB;
std::map<int64_t, bool> OutputsAgree;

std::string ProgramPath;

std::string FileFor(int64_t size) { return "random-" + std::to_string(size / MiB) + "MiB.bin"; }

std::string Key(const std::string& what, int64_t size) { return what + "/" + std::to_string(size / MiB) + "MiB"; }

/// Registers one measurement: `body` returns the seconds of one repetition.
template <typename Body>
void Register(const std::string& what, int64_t size, int repetitions, Body body) {
  const std::string key = Key(what, size);
  benchmark::RegisterBenchmark(key.c_str(),
                               [key, size, body](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const double seconds = body(state);
                                   if (seconds <= 0) return;
                                   state.SetIterationTime(seconds);
                                   Measured[key].push_back(seconds);
                                   state.counters["MB_per_s"] = double(size) / 1e6 / seconds;
                                 }
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->DisplayAggregatesOnly(repetitions > 1)
      ->Unit(benchmark::kMillisecond);
}

/// One fast pass over the random file of `size`, in the page cache.
double FastPass(benchmark::State& state, int64_t size, bool encrypting, int threads, const std::string& keepAs) {
  const std::string source = FileFor(size);
  WarmFile(source);
  FastPassThreads = threads;
  double seconds = 0;
  try {
    PrepareRun('E', source);
    PreparePass();
    const double start = Now();
    if (encrypting) {
      EncryptPass();
    } else {
      RunPassBlocks(false);
    }
    seconds = Now() - start;
    EndPass(keepAs);
  } catch (const SimulatedEnd&) {
    state.SkipWithError("the pass ended the program (a runtime error)");
    seconds = 0;
  }
  FastPassThreads = 0;
  return seconds;
}

void RegisterSize(int64_t size) {
  const std::string source = FileFor(size);
  MakeRandomFile(source, size);
  const std::string fastOut = "fast-out.bin", plainOut = "plain-out.bin";

  Register("EncryptPass", size, 3, [=](benchmark::State& s) { return FastPass(s, size, true, 0, fastOut); });
  Register("DecryptPass", size, 3, [=](benchmark::State& s) { return FastPass(s, size, false, 0, ""); });
  Register("EncryptPass2Threads", size, 3, [=](benchmark::State& s) { return FastPass(s, size, true, 2, ""); });
  Register("DecryptPass2Threads", size, 3, [=](benchmark::State& s) { return FastPass(s, size, false, 2, ""); });
  Register("EncryptPass1Thread", size, 1, [=](benchmark::State& s) { return FastPass(s, size, true, 1, ""); });
  Register("DecryptPass1Thread", size, 1, [=](benchmark::State& s) { return FastPass(s, size, false, 1, ""); });
  Register("PlainEncryptPass", size, 1, [=](benchmark::State&) {
    WarmFile(source);
    const double start = Now();
    PlainPass(source, plainOut, true);
    const double seconds = Now() - start;
    OutputsAgree[size] = SameBytes(fastOut, plainOut);
    std::remove(plainOut.c_str());
    std::remove(fastOut.c_str());
    return seconds;
  });
  Register("PlainDecryptPass", size, 1, [=](benchmark::State&) {
    WarmFile(source);
    const double start = Now();
    PlainPass(source, plainOut, false);
    const double seconds = Now() - start;
    std::remove(plainOut.c_str());
    return seconds;
  });
  for (const int threads : {1, 2, 4, 8, 12}) {
    Register("SharedSearch" + std::to_string(threads) + "Threads", size, 1, [=](benchmark::State&) {
      const double start = Now();
      benchmark::DoNotOptimize(SearchBlocks(size, threads));
      return Now() - start;
    });
  }
  Register("Rc4Alone", size, 3, [=](benchmark::State&) {
    const double start = Now();
    benchmark::DoNotOptimize(Rc4Alone(size, Rc4Way::Table32));
    return Now() - start;
  });
  Register("Rc4Alone8Bit", size, 3, [=](benchmark::State&) {
    const double start = Now();
    benchmark::DoNotOptimize(Rc4Alone(size, Rc4Way::Table8));
    return Now() - start;
  });
  Register("Rc4NextAlone", size, 1, [=](benchmark::State&) {
    const double start = Now();
    benchmark::DoNotOptimize(Rc4Alone(size, Rc4Way::PerByte));
    return Now() - start;
  });
  Register("CopyWithFsync", size, 3, [=](benchmark::State&) {
    WarmFile(source);
    const double start = Now();
    CopyWithFsync(source, "copy.bin");
    const double seconds = Now() - start;
    std::remove("copy.bin");
    return seconds;
  });
  // Each encrypting run wraps the file once more and each decrypting run
  // unwraps it, so the file ends as it began.
  for (const char mode : {'E', 'D'}) {
    const std::string what = mode == 'E' ? "WholeRunEncrypt" : "WholeRunDecrypt";
    Register(what, size, 3, [=](benchmark::State& s) {
      const WholeRunResult run = RunWholeInChild(ProgramPath, mode, source);
      if (!run.Ok) {
        s.SkipWithError("the whole run failed");
        return 0.0;
      }
      const std::string key = Key(what, size);
      PeakRssKiB[key] = std::max(PeakRssKiB[key], run.PeakRssKiB);
      s.counters["peak_RSS_MiB"] = double(run.PeakRssKiB) / 1024;
      return run.Seconds;
    });
  }
}

double Median(const std::string& key) {
  std::vector<double> v = Measured[key];
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double MBps(const std::string& key, int64_t size) {
  const double seconds = Median(key);
  return seconds > 0 ? double(size) / 1e6 / seconds : 0;
}

void PrintSummary(const std::vector<int64_t>& sizes) {
  std::printf("\nSummary (MB = 10^6 bytes; medians; %u hardware threads)\n", std::thread::hardware_concurrency());
  for (const int64_t size : sizes) {
    const double rc4 = MBps(Key("Rc4Alone", size), size);
    std::printf("\n%lld MiB file\n", static_cast<long long>(size / MiB));
    std::printf("  %-8s %10s %10s %10s %10s %11s %9s %12s %10s\n", "pass", "fast MB/s", "2 threads", "1 thread",
                "plain MB/s", "fast/plain", "fast/RC4", "2 thr/plain", "2 thr/RC4");
    for (const char* pass : {"Encrypt", "Decrypt"}) {
      const std::string p(pass);
      const double fast = MBps(Key(p + "Pass", size), size);
      const double two = MBps(Key(p + "Pass2Threads", size), size);
      const double single = MBps(Key(p + "Pass1Thread", size), size);
      const double plain = MBps(Key("Plain" + p + "Pass", size), size);
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
      std::printf("  %-8s %10.1f %10.1f %10.1f %10.1f %11.2f %9.2f %12.2f %10.2f\n", pass, fast, two, single, plain,
                  ratio(fast, plain), ratio(fast, rc4), ratio(two, plain), ratio(two, rc4));
    }
    std::printf("  RC4 alone: %.1f MB/s (one Rc4Next call per byte: %.1f MB/s)\n", rc4, MBps(Key("Rc4NextAlone", size), size));
    const double floor = Median(Key("CopyWithFsync", size));
    std::printf("  copy with fsync (I/O floor): %.3f s, %.1f MB/s\n", floor, MBps(Key("CopyWithFsync", size), size));
    for (const char* what : {"WholeRunEncrypt", "WholeRunDecrypt"}) {
      const std::string key = Key(what, size);
      const double whole = Median(key);
      std::printf("  %s: %.3f s, %.1f MB/s, whole run/I-O floor %.2f, peak RSS %.1f MiB\n", what, whole, MBps(key, size),
                  floor > 0 ? whole / floor : 0, double(PeakRssKiB[key]) / 1024);
    }
    if (OutputsAgree.count(size)) std::printf("  fast and plain encryption identical: %s\n", OutputsAgree[size] ? "yes" : "NO");
  }
}

/// --sizes=64,256 (MiB), taken out of the arguments.
std::vector<int64_t> TakeSizes(int& argc, char** argv) {
  std::vector<int64_t> sizes = {64 * MiB, 256 * MiB};
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], "--sizes=", 8) != 0) continue;
    sizes.clear();
    for (char* p = argv[k] + 8; *p != '\0'; p += *p == ',') {
      char* end = p;
      const long long mib = std::strtoll(p, &end, 10);
      if (end == p) break;
      sizes.push_back(mib * MiB);
      p = end;
    }
    std::copy(argv + k + 1, argv + argc, argv + k);
    --argc;
    break;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--whole-run") == 0) return WholeRunChildMain(argv[2][0], argv[3]);
  ProgramPath = std::filesystem::canonical("/proc/self/exe").string();
  const std::vector<int64_t> sizes = TakeSizes(argc, argv);
  EnterBenchDirectory((std::filesystem::path(ProgramPath).parent_path() / "bench-files").string());
  for (const int64_t size : sizes) RegisterSize(size);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary(sizes);
  benchmark::Shutdown();
  return 0;
}
