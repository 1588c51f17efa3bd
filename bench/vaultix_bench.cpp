// The speed of the passes, side by side with their baselines, on files of
// random bytes on the local disk:
//   - the encrypt and decrypt passes (the file in the page cache), with a
//     worker per usable processor, with 6 and with 2, and on the calling
//     thread alone; the encrypt pass also at 1 to 12 threads (the curve) and
//     at 6 without the table of the pass's states;
//   - the same passes done the plain way, one CipherByte per byte;
//   - the block search alone over a pass's blocks on one thread;
//   - RC4 alone over as many bytes: the fast pass's fill on a 32-bit table,
//     the same on the 8-bit table, and one Rc4Next call per byte;
//   - a plain copy of the file with fsync (the disk's floor);
//   - whole runs from the start of ProcessFile to its end after "Done!"
//     (the flushes, the wipe and the renames included), each in a fresh
//     process, with that process's peak resident memory; and beside the
//     encrypting run, the same job done by common tools (openssl enc to a
//     temporary file, shred -n1 -u, mv, sync).
// Every row gives wall time and CPU time (user + system, all threads). A
// summary with the ratios follows Google Benchmark's own table.
//
// Usage: vaultix_bench [--sizes=16,256] [Google Benchmark flags]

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
#include "platform/processors.h"
#include "platform/sim/sim.h"

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

/// One repetition's figures.
struct Taken {
  double Seconds = 0;  // wall; 0 or less: the repetition failed
  double Cpu = 0;      // user + system
};

/// Every measured repetition, by measurement name.
std::map<std::string, std::vector<Taken>> Measured;
std::map<std::string, int64_t> PeakRssKiB;
std::map<int64_t, bool> OutputsAgree;

std::string ProgramPath;

/// The thread curve of the encrypt pass.
const int CurveThreads[] = {1, 2, 3, 4, 6, 8, 12};

std::string FileFor(int64_t size) { return "random-" + std::to_string(size / MiB) + "MiB.bin"; }

std::string Key(const std::string& what, int64_t size) { return what + "/" + std::to_string(size / MiB) + "MiB"; }

/// Times `body` in this process: wall and CPU time.
template <typename Body>
Taken InProcess(Body body) {
  const double cpu = ProcessCpuSeconds();
  const double start = Now();
  body();
  return {Now() - start, ProcessCpuSeconds() - cpu};
}

/// Registers one measurement: `body` returns the figures of one repetition.
template <typename Body>
void Register(const std::string& what, int64_t size, int repetitions, Body body) {
  const std::string key = Key(what, size);
  benchmark::RegisterBenchmark(key.c_str(),
                               [key, size, body](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const Taken taken = body(state);
                                   if (taken.Seconds <= 0) return;
                                   state.SetIterationTime(taken.Seconds);
                                   Measured[key].push_back(taken);
                                   state.counters["MB_per_s"] = double(size) / 1e6 / taken.Seconds;
                                   state.counters["cpu_s"] = taken.Cpu;
                                 }
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->DisplayAggregatesOnly(repetitions > 1)
      ->Unit(benchmark::kMillisecond);
}

/// One fast pass over the random file of `size`, in the page cache.
Taken FastPass(benchmark::State& state, int64_t size, bool encrypting, int threads, const std::string& keepAs,
               bool table = true) {
  const std::string source = FileFor(size);
  WarmFile(source);
  FastPassThreads = threads;
  PassTableAllowed = table;
  Taken taken;
  try {
    PrepareRun('E', source);
    PreparePass();
    taken = InProcess([encrypting] {
      if (encrypting) {
        EncryptPass();
      } else {
        RunPassBlocks(false);
      }
    });
    EndPass(keepAs);
  } catch (const SimulatedEnd&) {
    state.SkipWithError("the pass ended the program (a runtime error)");
    taken = {};
  }
  FastPassThreads = 0;
  PassTableAllowed = true;
  return taken;
}

/// A whole run or the composite, in processes of their own.
Taken Whole(benchmark::State& s, const std::string& key, const WholeRunResult& run) {
  if (!run.Ok) {
    s.SkipWithError("the run failed");
    return {};
  }
  PeakRssKiB[key] = std::max(PeakRssKiB[key], run.PeakRssKiB);
  s.counters["peak_RSS_MiB"] = double(run.PeakRssKiB) / 1024;
  return {run.Seconds, run.CpuSeconds};
}

void RegisterPasses(int64_t size) {
  const std::string fastOut = "fast-out.bin";
  Register("EncryptPass", size, 3, [=](benchmark::State& s) { return FastPass(s, size, true, 0, fastOut); });
  Register("DecryptPass", size, 3, [=](benchmark::State& s) { return FastPass(s, size, false, 0, ""); });
  for (const int threads : {6, 2, 1}) {
    const std::string t = std::to_string(threads) + (threads == 1 ? "Thread" : "Threads");
    Register("EncryptPass" + t, size, 3, [=](benchmark::State& s) { return FastPass(s, size, true, threads, ""); });
    Register("DecryptPass" + t, size, 3, [=](benchmark::State& s) { return FastPass(s, size, false, threads, ""); });
  }
  Register("EncryptPass6ThreadsNoTable", size, 3,
           [=](benchmark::State& s) { return FastPass(s, size, true, 6, "", false); });
  for (const int threads : CurveThreads) {
    Register("EncryptCurve" + std::to_string(threads), size, 3,
             [=](benchmark::State& s) { return FastPass(s, size, true, threads, ""); });
  }
  for (const bool encrypting : {true, false}) {
    Register(encrypting ? "PlainEncryptPass" : "PlainDecryptPass", size, 1, [=](benchmark::State&) {
      const std::string source = FileFor(size), plainOut = "plain-out.bin";
      WarmFile(source);
      const Taken taken = InProcess([&] { PlainPass(source, plainOut, encrypting); });
      // Only a run that also took the fast encryption has its output to compare.
      if (encrypting && std::filesystem::exists(fastOut)) {
        OutputsAgree[size] = SameBytes(fastOut, plainOut);
        std::remove(fastOut.c_str());
      }
      std::remove(plainOut.c_str());
      return taken;
    });
  }
}

void RegisterParts(int64_t size) {
  Register("SearchAlone", size, 1, [=](benchmark::State&) {
    return InProcess([=] { benchmark::DoNotOptimize(SearchBlocks(size)); });
  });
  const std::pair<const char*, Rc4Way> rc4Rows[] = {
      {"Rc4Alone", Rc4Way::Table32}, {"Rc4Alone8Bit", Rc4Way::Table8}, {"Rc4NextAlone", Rc4Way::PerByte}};
  for (const auto& [what, way] : rc4Rows) {
    Register(what, size, 3, [=](benchmark::State&) {
      return InProcess([=] { benchmark::DoNotOptimize(Rc4Alone(size, way)); });
    });
  }
  Register("CopyWithFsync", size, 3, [=](benchmark::State&) {
    WarmFile(FileFor(size));
    const Taken taken = InProcess([=] { CopyWithFsync(FileFor(size), "copy.bin"); });
    std::remove("copy.bin");
    return taken;
  });
}

void RegisterWholeRuns(int64_t size) {
  const std::string source = FileFor(size);
  // Each encrypting run wraps the file once more and each decrypting run
  // unwraps it, so the file ends as it began.
  for (const char mode : {'E', 'D'}) {
    const std::string what = mode == 'E' ? "WholeRunEncrypt" : "WholeRunDecrypt";
    Register(what, size, 3, [=](benchmark::State& s) {
      WarmFile(source);
      return Whole(s, Key(what, size), RunWholeInChild(ProgramPath, mode, source));
    });
  }
  // The composite works on a copy, in the page cache as the run's source is.
  Register("CompositeEncrypt", size, 3, [=](benchmark::State& s) {
    const std::string copy = "composite-" + source;
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    WarmFile(copy);
    const Taken taken = Whole(s, Key("CompositeEncrypt", size), RunComposite(copy));
    std::remove(copy.c_str());
    return taken;
  });
}

void RegisterSize(int64_t size) {
  MakeRandomFile(FileFor(size), size);
  RegisterPasses(size);
  RegisterParts(size);
  RegisterWholeRuns(size);
}

Taken Median(const std::string& key) {
  std::vector<Taken> v = Measured[key];
  if (v.empty()) return {};
  std::sort(v.begin(), v.end(), [](const Taken& a, const Taken& b) { return a.Seconds < b.Seconds; });
  return v[v.size() / 2];
}

double MBps(const std::string& key, int64_t size) {
  const double seconds = Median(key).Seconds;
  return seconds > 0 ? double(size) / 1e6 / seconds : 0;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

void PrintPasses(int64_t size) {
  std::printf("  %-8s %9s %9s %9s %9s %10s %11s %9s\n", "pass", "all MB/s", "6 thr", "2 thr", "1 thr", "plain MB/s",
              "all/plain", "6 thr/1");
  for (const char* pass : {"Encrypt", "Decrypt"}) {
    const std::string p(pass);
    const double all = MBps(Key(p + "Pass", size), size);
    const double six = MBps(Key(p + "Pass6Threads", size), size);
    const double two = MBps(Key(p + "Pass2Threads", size), size);
    const double one = MBps(Key(p + "Pass1Thread", size), size);
    const double plain = MBps(Key("Plain" + p + "Pass", size), size);
    std::printf("  %-8s %9.1f %9.1f %9.1f %9.1f %10.1f %11.2f %9.2f\n", pass, all, six, two, one, plain,
                Ratio(all, plain), Ratio(six, one));
  }
  std::printf("  encrypt pass at 6 threads without the table: %.1f MB/s\n",
              MBps(Key("EncryptPass6ThreadsNoTable", size), size));
  std::printf("  pass CPU seconds (encrypt): all %.2f, 6 threads %.2f, 2 threads %.2f, 1 thread %.2f, plain %.2f\n",
              Median(Key("EncryptPass", size)).Cpu, Median(Key("EncryptPass6Threads", size)).Cpu,
              Median(Key("EncryptPass2Threads", size)).Cpu, Median(Key("EncryptPass1Thread", size)).Cpu,
              Median(Key("PlainEncryptPass", size)).Cpu);
  std::printf("  encrypt pass by threads (MB/s, CPU s):");
  for (const int threads : CurveThreads) {
    const std::string key = Key("EncryptCurve" + std::to_string(threads), size);
    std::printf("  %d: %.1f, %.2f", threads, MBps(key, size), Median(key).Cpu);
  }
  std::printf("\n");
}

void PrintParts(int64_t size) {
  std::printf("  block search alone, one thread: %.1f MB/s\n", MBps(Key("SearchAlone", size), size));
  std::printf("  RC4 alone: 32-bit table %.1f MB/s, 8-bit table %.1f MB/s, one Rc4Next call per byte %.1f MB/s\n",
              MBps(Key("Rc4Alone", size), size), MBps(Key("Rc4Alone8Bit", size), size),
              MBps(Key("Rc4NextAlone", size), size));
  std::printf("  copy with fsync (I/O floor): %.3f s, %.1f MB/s\n", Median(Key("CopyWithFsync", size)).Seconds,
              MBps(Key("CopyWithFsync", size), size));
}

void PrintWholeRuns(int64_t size) {
  const Taken composite = Median(Key("CompositeEncrypt", size));
  const double floor = Median(Key("CopyWithFsync", size)).Seconds;
  for (const char* what : {"WholeRunEncrypt", "WholeRunDecrypt", "CompositeEncrypt"}) {
    const std::string key = Key(what, size);
    const Taken whole = Median(key);
    std::printf("  %-16s %.3f s wall, %.3f s CPU, %.1f MB/s, %.2f x I/O floor, peak RSS %.1f MiB\n", what, whole.Seconds,
                whole.Cpu, MBps(key, size), Ratio(whole.Seconds, floor), double(PeakRssKiB[key]) / 1024);
  }
  std::printf("  composite/whole run (wall): encrypt %.2f, decrypt %.2f\n",
              Ratio(composite.Seconds, Median(Key("WholeRunEncrypt", size)).Seconds),
              Ratio(composite.Seconds, Median(Key("WholeRunDecrypt", size)).Seconds));
  if (OutputsAgree.count(size)) std::printf("  fast and plain encryption identical: %s\n", OutputsAgree[size] ? "yes" : "NO");
}

void PrintSummary(const std::vector<int64_t>& sizes) {
  std::printf("\nSummary (MB = 10^6 bytes; medians; %d usable processors, the pass takes %d workers)\n",
              UsableProcessors(), FastPassThreadsFor(UsableProcessors()));
  for (const int64_t size : sizes) {
    std::printf("\n%lld MiB file\n", static_cast<long long>(size / MiB));
    PrintPasses(size);
    PrintParts(size);
    PrintWholeRuns(size);
  }
}

/// --sizes=64,256 (MiB), taken out of the arguments.
std::vector<int64_t> TakeSizes(int& argc, char** argv) {
  std::vector<int64_t> sizes = {16 * MiB, 256 * MiB};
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
