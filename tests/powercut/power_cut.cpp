// Cuts the power of an ext4 file system under a running vaultix: waits for
// the moment asked for, looks at the run's directories, then shuts the file
// system down without flushing its journal, so that what was not yet
// committed is lost as in a power cut. Prints what the run was doing.
//
// Usage: power_cut MOUNT CWD SOURCE RESULT_SIZE PID DELAY_MS AIM [AFTER_MS]
//   MOUNT        the mount point (the ioctl goes to it)
//   CWD          the run's current directory (the temporary and wipe names)
//   SOURCE       the path of the file the run works on
//   RESULT_SIZE  the size the complete result has
//   PID          the run's process
//   DELAY_MS     how long to wait before aiming (decimal milliseconds)
//   AIM          "time": cut at once; "full": cut as soon as a temporary
//                file holds RESULT_SIZE bytes; "rename": as soon as the file's
//                name and the wipe names are all gone; "NAME": as soon as
//                CWD/NAME exists (each but "time": or the run ends, or 30 s
//                have passed)
//   AFTER_MS     how long to wait once the aim is met (default 0)
// Prints one line: "phase PHASE at MS ms", PHASE being what the listing
// shows just before the cut:
//   start   no temporary file yet (the dialogue, the opens)
//   pass    a temporary file shorter than the result
//   flush   the whole result in the temporary file, the file under its name
//   move    the original as ~~~~~~~~.~~~ (on its way to ~)
//   wipe    the original as ~, not yet cut to length 0 (its overwrite and flush)
//   erase   the original as ~, cut to length 0
//   rename  the original gone, the result not yet under the file's name
//   finish  the result under the file's name, the run not yet ended
//   after   the run had ended
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

// The file system's own shutdown request (the same number the XFS one has),
// and its flag for "drop the journal's uncommitted transactions".
constexpr unsigned long Ext4ShutdownRequest = _IOR('X', 125, uint32_t);
constexpr uint32_t Ext4GoingNoLogFlush = 0x2;

using Clock = std::chrono::steady_clock;

/// What a look at the run's directories found.
struct Listing {
  bool TempFound = false;
  int64_t TempSize = 0;
  bool FirstWipeNameFound = false;
  bool LastWipeNameFound = false;
  int64_t LastWipeNameSize = 0;
  bool SourceFound = false;
  int64_t SourceSize = 0;
};

bool Exists(const std::string& path) {
  struct stat found;
  return lstat(path.c_str(), &found) == 0;
}

/// Whether the process has ended (gone, or a zombie not yet reaped).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

Listing LookAt(const std::string& cwd, const std::string& source) {
  static const std::regex tempName("[a-y]{8}\\.[a-y]{3}");
  Listing seen;
  if (DIR* directory = opendir(cwd.c_str())) {
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      const bool last = name == "~", temp = std::regex_match(name, tempName);
      if (name == "~~~~~~~~.~~~") seen.FirstWipeNameFound = true;
      if (!last && !temp) continue;
      struct stat found;
      if (fstatat(dirfd(directory), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (last) {
        seen.LastWipeNameFound = true;
        seen.LastWipeNameSize = found.st_size;
        continue;
      }
      seen.TempFound = true;
      seen.TempSize = found.st_size;
    }
    closedir(directory);
  }
  struct stat found;
  seen.SourceFound = stat(source.c_str(), &found) == 0;
  seen.SourceSize = seen.SourceFound ? found.st_size : 0;
  return seen;
}

const char* PhaseOf(const Listing& seen, int64_t resultSize, bool ended) {
  if (ended) return "after";
  if (seen.FirstWipeNameFound) return "move";
  if (seen.LastWipeNameFound) return seen.LastWipeNameSize > 0 ? "wipe" : "erase";
  if (!seen.SourceFound) return "rename";
  if (!seen.TempFound) return seen.SourceSize == resultSize ? "finish" : "start";
  return seen.TempSize < resultSize ? "pass" : "flush";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: power_cut MOUNT CWD SOURCE RESULT_SIZE PID DELAY_MS AIM [AFTER_MS]\n");
    return 2;
  }
  const std::string mount = argv[1], cwd = argv[2], source = argv[3], aim = argv[7];
  const int64_t resultSize = std::strtoll(argv[4], nullptr, 10);
  const pid_t pid = static_cast<pid_t>(std::strtol(argv[5], nullptr, 10));
  const double delayMs = std::strtod(argv[6], nullptr);
  const double afterMs = argc == 9 ? std::strtod(argv[8], nullptr) : 0;
  const int mountHandle = open(mount.c_str(), O_RDONLY | O_DIRECTORY);
  if (mountHandle < 0) {
    std::perror(mount.c_str());
    return 2;
  }
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(delayMs));
  if (aim != "time") {
    const std::string target = cwd + "/" + aim;
    const auto met = [&] {
      if (aim == "full") return LookAt(cwd, source).TempSize >= resultSize;
      if (aim != "rename") return Exists(target);
      // Twice: a rename between reading the directory and looking up the
      // file's name would pass for both gone.
      for (int look = 0; look < 2; ++look) {
        const Listing seen = LookAt(cwd, source);
        if (seen.SourceFound || seen.FirstWipeNameFound || seen.LastWipeNameFound) return false;
      }
      return true;
    };
    while (!met() && !Ended(pid) && Clock::now() - start < std::chrono::seconds(30)) {
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(afterMs));
  }
  const Listing seen = LookAt(cwd, source);
  const bool ended = Ended(pid);
  uint32_t flags = Ext4GoingNoLogFlush;
  if (ioctl(mountHandle, Ext4ShutdownRequest, &flags) != 0) {
    std::perror("EXT4_IOC_SHUTDOWN");
    return 2;
  }
  const double atMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("phase %s at %.1f ms\n", PhaseOf(seen, resultSize, ended), atMs);
  return 0;
}
