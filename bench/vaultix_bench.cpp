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
//   - whole runs from the start of ProcessFile to its end after "Done!"
//     (the flushes, the wipe and the renames included), each in a fresh
//     process held to 1, 2, 4, 8 and all processors, with that process's
//     peak resident memory; in turn with each, the same job done by common
//     tools (openssl enc to a temporary file, shred -n1 -u, mv, sync), and
//     the decryptions beside the composite's own decryption (openssl enc -d);
//     every input a synced copy in the page cache;
//   - the I/O floor: the same file operations with no cipher, writeback
//     started every 8 MiB as the tool does;
//   - the long run (--long=4096 MiB by default, 0 leaves it out, and it is
//     left out when the disk has no room): one whole encryption with its
//     result's growth sampled, giving its pace by 256 MiB, beside four whole
//     runs of a quarter of its size.
// Every row gives wall time and CPU time (user + system, all threads). A
// summary with the ratios follows Google Benchmark's own table.
//
// Usage: vaultix_bench [--sizes=16,256] [--long=4096] [Google Benchmark flags]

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
#include "tests/support/test_knobs.h"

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
  Register("SearchAlone", size, 1,
           [=](benchmark::State&) { return InProcess([=] { benchmark::DoNotOptimize(SearchBlocks(size)); }); });
  const std::pair<const char*, Rc4Way> rc4Rows[] = {
      {"Rc4Alone", Rc4Way::Table32}, {"Rc4Alone8Bit", Rc4Way::Table8}, {"Rc4NextAlone", Rc4Way::PerByte}};
  for (const auto& [what, way] : rc4Rows) {
    Register(what, size, 3,
             [=](benchmark::State&) { return InProcess([=] { benchmark::DoNotOptimize(Rc4Alone(size, way)); }); });
  }
}

/// The processor counts the whole runs are held to: 1, 2, 4 and 8 where
/// there are that many, and all (0).
std::vector<int> WholeRunCpus() {
  std::vector<int> counts;
  for (const int cpus : {1, 2, 4, 8})
    if (cpus < UsableProcessors()) counts.push_back(cpus);
  counts.push_back(0);
  return counts;
}

std::string CpusName(int cpus) { return cpus == 0 ? "all" : std::to_string(cpus); }

/// Records one whole run (or composite) under `key`; false when it failed.
bool RecordWhole(const std::string& key, const WholeRunResult& run) {
  if (!run.Ok) return false;
  Measured[key].push_back({run.Seconds, run.CpuSeconds});
  PeakRssKiB[key] = std::max(PeakRssKiB[key], run.PeakRssKiB);
  return true;
}

void RegisterWholeRuns(int64_t size) {
  const std::string source = FileFor(size);
  const std::string tool = "tool-" + source, composite = "composite-" + source;
  // Each round, on fresh copies of the random file, in turn: the tool's
  // encryption, the composite's, the tool's decryption of its own result and
  // the composite's of its own, then the I/O floor. Every input stands in the
  // page cache with nothing of it left unflushed when the clock starts.
  for (const int cpus : WholeRunCpus()) {
    const std::string at = std::string("@").append(CpusName(cpus));
    const std::string key = Key("WholeRuns" + at, size);
    benchmark::RegisterBenchmark(
        key.c_str(),
        [=](benchmark::State& state) {
          for (auto _ : state) {
            CopySynced(source, tool);
            CopySynced(source, composite);
            WarmFile(tool);
            const WholeRunResult encrypt = RunWholeInChild(ProgramPath, 'E', tool, cpus);
            WarmFile(composite);
            bool ok = RecordWhole(Key("WholeRunEncrypt" + at, size), encrypt) &&
                      RecordWhole(Key("CompositeEncrypt" + at, size), RunComposite(composite, true, cpus));
            // The tool lets its result's pages go as they reach the disk.
            WarmFile(tool);
            WarmFile(composite);
            SyncEverything();
            ok = ok &&
                 RecordWhole(Key("WholeRunDecrypt" + at, size), RunWholeInChild(ProgramPath, 'D', tool, cpus)) &&
                 RecordWhole(Key("CompositeDecrypt" + at, size), RunComposite(composite, false, cpus));
            std::remove(tool.c_str());
            std::remove(composite.c_str());
            CopySynced(source, tool);
            WarmFile(tool);
            const Taken floor = InProcess([&] { ok = ok && IoFloor(tool); });
            std::remove(tool.c_str());
            if (!ok) {
              state.SkipWithError("a run failed");
              return;
            }
            Measured[Key("IoFloor", size)].push_back(floor);
            state.SetIterationTime(encrypt.Seconds);
            state.counters["peak_RSS_MiB"] = double(encrypt.PeakRssKiB) / 1024;
          }
        })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->DisplayAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
}

/// The long run: a whole encryption of `size` bytes with its result's growth
/// sampled, beside four whole runs of a quarter of it, on 8 processors (or
/// all, when there are fewer).
struct LongRunFigures {
  double Seconds = 0;
  double QuarterSeconds = 0;      // the four quarter runs together
  std::vector<double> Stretches;  // seconds per 256 MiB of the result, in order
};
LongRunFigures LongRun;

/// Seconds per 256 MiB of the result from its sampled growth.
std::vector<double> StretchesOf(const std::vector<GrowthSample>& growth, int64_t size) {
  std::vector<double> stretches;
  double last = 0;
  size_t k = 0;
  for (int64_t mark = 256 * MiB; mark <= size; mark += 256 * MiB) {
    while (k < growth.size() && growth[k].Bytes < mark) ++k;
    if (k == growth.size()) break;
    // Between the samples on either side of the mark, as the bytes grew.
    const GrowthSample after = growth[k], before = k > 0 ? growth[k - 1] : GrowthSample{};
    const double at = after.Bytes == before.Bytes
                          ? after.Seconds
                          : before.Seconds + (after.Seconds - before.Seconds) * double(mark - before.Bytes) /
                                                 double(after.Bytes - before.Bytes);
    stretches.push_back(at - last);
    last = at;
  }
  return stretches;
}

void RegisterLongRun(int64_t size) {
  const int cpus = UsableProcessors() > 8 ? 8 : 0;
  benchmark::RegisterBenchmark(Key("LongRun", size).c_str(),
                               [=](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const std::string file = FileFor(size), quarter = FileFor(size / 4);
                                   MakeRandomFile(file, size);
                                   MakeRandomFile(quarter, size / 4);
                                   WarmFile(file);
                                   SyncEverything();
                                   std::vector<GrowthSample> growth;
                                   const WholeRunResult whole =
                                       RunWholeInChild(ProgramPath, 'E', file, cpus, &growth);
                                   std::remove(file.c_str());
                                   double quarters = 0;
                                   bool ok = whole.Ok;
                                   for (int k = 0; k < 4 && ok; ++k) {
                                     WarmFile(quarter);
                                     SyncEverything();
                                     const WholeRunResult run = RunWholeInChild(ProgramPath, 'E', quarter, cpus);
                                     ok = run.Ok;
                                     quarters += run.Seconds;
                                   }
                                   std::remove(quarter.c_str());
                                   if (!ok) {
                                     state.SkipWithError("a run failed");
                                     return;
                                   }
                                   LongRun = {whole.Seconds, quarters, StretchesOf(growth, size)};
                                   PeakRssKiB[Key("LongRun", size)] = whole.PeakRssKiB;
                                   state.SetIterationTime(whole.Seconds);
                                 }
                               })
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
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
}

void PrintWholeRuns(int64_t size) {
  const double floor = Median(Key("IoFloor", size)).Seconds;
  std::printf("  I/O floor (the run's file operations, no cipher): %.3f s, %.1f MB/s\n", floor,
              MBps(Key("IoFloor", size), size));
  std::printf("  whole runs by processors: seconds (CPU s), composite/tool; tool's speed-up over 1 processor\n");
  std::printf("  %-5s %-16s %-16s %-8s %-16s %-16s %-8s %-8s %-8s %s\n", "cpus", "tool encrypt", "composite", "c/t",
              "tool decrypt", "composite -d", "c/t", "floor/t", "speed-up", "peak RSS");
  const double one = Median(Key("WholeRunEncrypt@1", size)).Seconds;
  for (const int cpus : WholeRunCpus()) {
    const std::string at = std::string("@").append(CpusName(cpus));
    const Taken te = Median(Key("WholeRunEncrypt" + at, size)), ce = Median(Key("CompositeEncrypt" + at, size));
    const Taken td = Median(Key("WholeRunDecrypt" + at, size)), cd = Median(Key("CompositeDecrypt" + at, size));
    const int64_t rss =
        std::max(PeakRssKiB[Key("WholeRunEncrypt" + at, size)], PeakRssKiB[Key("WholeRunDecrypt" + at, size)]);
    std::printf(
        "  %-5s %6.3f (%5.2f)   %6.3f (%5.2f)   %-8.2f %6.3f (%5.2f)   %6.3f (%5.2f)   %-8.2f %-8.2f %-8.2f %.1f "
        "MiB\n",
        CpusName(cpus).c_str(), te.Seconds, te.Cpu, ce.Seconds, ce.Cpu, Ratio(ce.Seconds, te.Seconds), td.Seconds,
        td.Cpu, cd.Seconds, cd.Cpu, Ratio(cd.Seconds, td.Seconds), Ratio(floor, te.Seconds), Ratio(one, te.Seconds),
        double(rss) / 1024);
  }
  if (OutputsAgree.count(size))
    std::printf("  fast and plain encryption identical: %s\n", OutputsAgree[size] ? "yes" : "NO");
}

void PrintLongRun(int64_t size) {
  if (LongRun.Seconds <= 0) return;
  std::vector<double> sorted = LongRun.Stretches;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  const double slowest = sorted.empty() ? 0 : sorted.back();
  const auto pace = [](double seconds) { return seconds > 0 ? double(256 * MiB) / 1e6 / seconds : 0; };
  std::printf("\nLong run, %lld MiB, whole encryption on %s processors\n", static_cast<long long>(size / MiB),
              UsableProcessors() > 8 ? "8" : "all");
  std::printf("  %.3f s; four runs of %lld MiB %.3f s together: %.2f x; peak RSS %.1f MiB\n", LongRun.Seconds,
              static_cast<long long>(size / 4 / MiB), LongRun.QuarterSeconds,
              Ratio(LongRun.Seconds, LongRun.QuarterSeconds), double(PeakRssKiB[Key("LongRun", size)]) / 1024);
  std::printf("  the pass by 256 MiB of its result: median %.1f MB/s, slowest %.1f MB/s (%.0f %% of the median)\n",
              pace(median), pace(slowest), 100 * Ratio(pace(slowest), pace(median)));
  std::printf("  each stretch (MB/s):");
  for (const double seconds : LongRun.Stretches) std::printf(" %.0f", pace(seconds));
  std::printf("\n");
}

void PrintSummary(const std::vector<int64_t>& sizes, int64_t longSize) {
  std::printf("\nSummary (MB = 10^6 bytes; medians; %d usable processors, the pass takes %d workers)\n",
              UsableProcessors(), FastPassThreadsFor(UsableProcessors()));
  for (const int64_t size : sizes) {
    std::printf("\n%lld MiB file\n", static_cast<long long>(size / MiB));
    PrintPasses(size);
    PrintParts(size);
    PrintWholeRuns(size);
  }
  PrintLongRun(longSize);
}

/// The value of `--name=` in MiB (a list, comma-separated), taken out of the
/// arguments; `fallback` when it is not given.
std::vector<int64_t> TakeMiB(int& argc, char** argv, const std::string& name, std::vector<int64_t> fallback) {
  const std::string flag = "--" + name + "=";
  for (int k = 1; k < argc; ++k) {
    if (std::strncmp(argv[k], flag.c_str(), flag.size()) != 0) continue;
    fallback.clear();
    for (char* p = argv[k] + flag.size(); *p != '\0'; p += *p == ',') {
      char* end = p;
      const long long mib = std::strtoll(p, &end, 10);
      if (end == p) break;
      fallback.push_back(mib * MiB);
      p = end;
    }
    std::copy(argv + k + 1, argv + argc, argv + k);
    --argc;
    break;
  }
  return fallback;
}

/// Whether the disk holding the current directory has room for the long run:
/// its file, the result beside it and the quarter file, with 1 GiB to spare.
bool RoomFor(int64_t size) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(".", error);
  return !error && static_cast<int64_t>(space.available) > size * 2 + size / 2 + 1024 * MiB;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--whole-run") == 0) return WholeRunChildMain(argv[2][0], argv[3]);
  ProgramPath = std::filesystem::canonical("/proc/self/exe").string();
  const std::vector<int64_t> sizes = TakeMiB(argc, argv, "sizes", {16 * MiB, 256 * MiB});
  int64_t longSize = TakeMiB(argc, argv, "long", {4096 * MiB}).front();
  EnterBenchDirectory((std::filesystem::path(ProgramPath).parent_path() / "bench-files").string());
  for (const int64_t size : sizes) RegisterSize(size);
  if (longSize > 0 && !RoomFor(longSize)) {
    std::printf("No room on this disk for the long run of %lld MiB: left out.\n",
                static_cast<long long>(longSize / MiB));
    longSize = 0;
  }
  if (longSize > 0) RegisterLongRun(longSize);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary(sizes, longSize);
  benchmark::Shutdown();
  return 0;
}
