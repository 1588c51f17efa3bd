#pragma once
// Support for the benchmark: the files it works on (random bytes on the local
// disk, in a directory of its own that is also the current directory), the
// program state a run of the file processing starts from, and runs of a
// whole ProcessFile in a fresh process of their own.

#include <cstdint>
#include <string>
#include <vector>

/// The benchmark's working directory (made if missing) becomes the current
/// directory; the tool writes its temporary file there.
void EnterBenchDirectory(const std::string& directory);

/// Makes `name` hold `size` random bytes, unless it already has that size.
void MakeRandomFile(const std::string& name, int64_t size);

/// Reads the whole of `name` once, so that it stands in the page cache.
void WarmFile(const std::string& name);

/// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

/// The password every measured run uses.
inline constexpr const char* BenchPassword = "42";

/// The temporary name every measured run uses.
inline constexpr const char* BenchTempName = "benchtmp.tmp";

/// Everything the main flow and the dialogue do before ProcessFile: a clean
/// program on the simulated console, the source prepared, the digests and
/// RC4 key of BenchPassword, the mode ('E' or 'D'), the work files open, and
/// when decrypting the trailer checked. False if the file is not
/// encrypted under BenchPassword.
bool PrepareRun(char mode, const std::string& path);

/// After PrepareRun: ProcessFile's own preparation of a pass (files opened
/// afresh, cipher state set, buffers taken), so a pass can be run alone.
void PreparePass();

/// Closes the work files of a pass run alone, gives its buffers back and
/// removes the temporary file (or keeps it as `keepAs` when not empty).
void EndPass(const std::string& keepAs = "");

/// What a whole run in a process of its own gave.
struct WholeRunResult {
  bool Ok = false;
  double Seconds = 0;      // from the start of ProcessFile to its end after "Done!"
  int64_t PeakRssKiB = 0;  // the process's peak resident memory
  double CpuSeconds = 0;   // user and system time of the whole process (and its children)
};

/// How a whole run's result grew: (seconds since the run began, bytes).
struct GrowthSample {
  double Seconds = 0;
  int64_t Bytes = 0;
};

/// Runs this program again as `program --whole-run <mode> <path>`: a fresh
/// process that prepares a run and times ProcessFile, held to the first
/// `cpus` processors this process may use (0: all of them). With `growth`,
/// the size of the run's temporary file is sampled every 10 ms meanwhile.
WholeRunResult RunWholeInChild(const std::string& program, char mode, const std::string& path, int cpus = 0,
                               std::vector<GrowthSample>* growth = nullptr);

/// The child's side of RunWholeInChild; returns the process's exit status.
int WholeRunChildMain(char mode, const std::string& path);

/// Encrypts or decrypts `path` in place the way common tools do it: `openssl
/// enc [-d]` into a temporary file, `shred -n1 -u` of the source, `mv` of the
/// result over its name and `sync`, under one shell held to the first `cpus`
/// processors (0: all). Seconds from the shell's start to its end; Ok only
/// when every step succeeded.
WholeRunResult RunComposite(const std::string& path, bool encrypting, int cpus = 0);

/// Copies `from` to `to` in the page cache and flushes everything written
/// (sync), so that no flush timed afterwards meets these pages.
void CopySynced(const std::string& from, const std::string& to);

/// Flushes every file's data to the disk (sync).
void SyncEverything();

/// User and system seconds of this process so far, all threads.
double ProcessCpuSeconds();

/// Seconds on a steady clock.
double Now();
