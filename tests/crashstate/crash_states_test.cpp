// The README's table of which copy holds what, checked against every state a
// crash could leave. Real runs (encrypting and decrypting; the file in the
// current directory and in another; a small file and one of two segments)
// are recorded through the test platform's journal of file changes; each of
// the three models of tests/crashstate/crash_models.h builds from each
// journal every state a crash could leave. Each state is written into a
// fresh directory, matched against the table's rows (below, as data), and
// what each matching row says to do is done: then the file must be under its
// own name, the original or the complete result, with its permissions and
// nothing beside it, and a second run on it must give the other.

#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "platform/sim/file_journal.h"
#include "tests/crashstate/crash_models.h"
#include "tests/support/whole_run.h"

namespace {

using CrashStates = ScratchDirectory;

const std::string FileName = "notes.dat";
const std::string Password = "42";

/// What lies under the file's own name, as a row of the table says.
enum class Own {
  Untouched,          // the original, its permissions as before
  OriginalOwnerOnly,  // the original, readable by its owner only (the wipe had just begun)
  Gone,               // nothing: the wipe moved it away
  ResultOwnerOnly,    // the complete result, readable by its owner only
  Processed,          // the complete result with the file's permissions: the run was done
};

/// What lies beside it in the current directory, as a row says. Everything
/// there is readable by its owner only.
enum class Beside {
  Nothing,
  PerhapsTemporary,   // perhaps a temporary file, whatever it holds
  Result,             // the complete result under the temporary name
  ResultAndLeftover,  // that, and perhaps the original as ~~~~~~~~.~~~ (whole) or ~ (its length, or empty)
};

/// What a row says to do.
enum class Follow {
  Nothing,
  RemoveTemporary,
  RemoveTemporaryGiveBitsBack,  // remove the temporary file, give the original its permissions back
  FinishOrUndo,                 // the blocks "finishing by hand" and "undoing by hand"
  GiveBits,                     // give the file its permissions
};

struct Row {
  const char* Stopped;
  Own Under;
  Beside Near;
  Follow Do;
};

/// The README's "Which copy holds what", in this test's words: its third
/// row is two here, by where the original is, and the last row is a run
/// that was done.
const Row RecoveryTable[] = {
    {"stopped before the result was complete, everything put back", Own::Untouched, Beside::Nothing,
     Follow::Nothing},
    {"killed or a power cut before the wipe began", Own::Untouched, Beside::PerhapsTemporary,
     Follow::RemoveTemporary},
    {"stopped in the wipe, the original not yet moved", Own::OriginalOwnerOnly, Beside::Result,
     Follow::RemoveTemporaryGiveBitsBack},
    {"stopped in the wipe or the final rename, the original moved away", Own::Gone, Beside::ResultAndLeftover,
     Follow::FinishOrUndo},
    {"stopped between the final rename and the permissions", Own::ResultOwnerOnly, Beside::Nothing,
     Follow::GiveBits},
    {"not stopped: the file was processed", Own::Processed, Beside::Nothing, Follow::Nothing},
};

/// One recorded run: what it started from and the changes it made.
struct Recording {
  std::string Title;
  char Mode = 'E';
  bool Elsewhere = false;  // the file lies in docs/, not in the current directory
  std::string Original, Result;
  mode_t Bits = 0;  // the file's permission bits
  DiskImage Start;
  std::vector<Step> Steps;

  std::string Path() const { return Elsewhere ? "docs/" + FileName : FileName; }
};

FileIdentity IdentityOf(const std::string& name) {
  struct stat found {};
  stat(name.c_str(), &found);
  return {static_cast<uint64_t>(found.st_dev), static_cast<uint64_t>(found.st_ino)};
}

/// A whole run on `source`, recorded in the test's directory.
Recording Record(char mode, bool elsewhere, const std::string& source, const std::string& result) {
  Recording run;
  run.Title = std::string(mode == 'E' ? "encrypting" : "decrypting") + " " + std::to_string(source.size()) +
              " bytes " + (elsewhere ? "in another directory" : "in the current directory");
  run.Mode = mode;
  run.Elsewhere = elsewhere;
  run.Original = source;
  run.Result = result;
  // In the current directory a file others may read; in another a read-only one.
  run.Bits = elsewhere ? 0440 : 0640;
  EmptyCurrentDirectory();
  std::map<std::string, FileIdentity> directories{{".", IdentityOf(".")}};
  if (elsewhere) {
    std::filesystem::create_directory("docs");
    directories["docs"] = IdentityOf("docs");
  }
  PutFile(run.Path(), source);
  chmod(run.Path().c_str(), run.Bits);
  run.Start.Entries[elsewhere ? "docs" : "."][FileName] = 0;
  run.Start.Entries["."];
  run.Start.Files[0] = {source, run.Bits};
  const FileIdentity original = IdentityOf(run.Path());
  std::vector<JournalChange> journal;
  FileJournal = &journal;
  const RunEnd end = RunWhole(Password, mode, run.Path());
  FileJournal = nullptr;
  EXPECT_EQ(end.Status, 0) << end.Screen;
  EXPECT_TRUE(FileBytes(run.Path()) == result) << "the recorded run gave its result";
  run.Steps = StepsOf(journal, directories, {{0, original}});
  return run;
}

/// Writes `image` into the empty current directory.
void WriteState(const DiskImage& image) {
  std::map<int, std::string> written;
  for (const auto& [directory, entries] : image.Entries) {
    if (directory != ".") std::filesystem::create_directory(directory);
    for (const auto& [name, file] : entries) {
      const std::string path = directory + "/" + name;
      if (written.contains(file)) {
        std::filesystem::create_hard_link(written[file], path);
        continue;
      }
      PutFile(path, image.Files.at(file).Bytes);
      chmod(path.c_str(), image.Files.at(file).Bits);
      written[file] = path;
    }
  }
}

/// Whether the directory holds what `row` says, for `run`; else why not.
std::string Mismatch(const Row& row, const Recording& run) {
  const std::string own = run.Path();
  const std::optional<std::string> bytes = FileBytes(own);
  const unsigned bits = PermissionBits(own);
  const bool original = bytes == run.Original, result = bytes == run.Result;
  switch (row.Under) {
    case Own::Untouched:
      if (!original || bits != run.Bits) return "the file is not the untouched original";
      break;
    case Own::OriginalOwnerOnly:
      if (!original || bits != 0600) return "the file is not the original, owner-only";
      break;
    case Own::Gone:
      if (EntryExists(own)) return "the file is still there";
      break;
    case Own::ResultOwnerOnly:
      if (!result || bits != 0600) return "the file is not the result, owner-only";
      break;
    case Own::Processed:
      if (!result || bits != run.Bits) return "the file is not the result with its permissions";
      break;
  }
  // Beside it: the temporary file and the wipe's names, owner-only.
  const std::optional<std::string> temporary = FileBytes(TestTempName);
  const std::optional<std::string> first = FileBytes(FirstWipeName), last = FileBytes(LastWipeName);
  for (const std::string* name : {&TestTempName, &FirstWipeName, &LastWipeName}) {
    if (EntryExists(*name) && PermissionBits(*name) != 0600) {
      return *name + " is mode " + std::to_string(PermissionBits(*name)) + ", not owner-only";
    }
  }
  const bool wipeNames = first.has_value() || last.has_value();
  switch (row.Near) {
    case Beside::Nothing:
      if (temporary.has_value() || wipeNames) return "something lies beside the file";
      break;
    case Beside::PerhapsTemporary:
      if (wipeNames) return "a wipe name is beside the file";
      break;
    case Beside::Result:
      if (temporary != run.Result || wipeNames) return "not just the complete result beside it";
      break;
    case Beside::ResultAndLeftover:
      if (temporary != run.Result) return "no complete result under the temporary name";
      if (first.has_value() && last.has_value()) return "both wipe names are there";
      if (first.has_value() && first != run.Original) return "~~~~~~~~.~~~ is not the whole original";
      if (last.has_value() && !last->empty() && last->size() != run.Original.size()) return "~ has another length";
      break;
  }
  return "";
}

/// Anything in the directories but the file and the names the table names.
std::string Strays(const Recording& run) {
  std::string strays;
  const std::set<std::string> known{FileName, TestTempName, FirstWipeName, LastWipeName, "docs"};
  for (const std::string& name : CurrentEntries()) {
    if (!known.contains(name) || (name == FileName && run.Elsewhere) || (name == "docs" && !run.Elsewhere)) {
      strays += " " + name;
    }
  }
  if (run.Elsewhere) {
    for (const auto& entry : std::filesystem::directory_iterator("docs")) {
      if (entry.path().filename() != FileName) strays += " docs/" + entry.path().filename().string();
    }
  }
  return strays;
}

void RemoveIfThere(const std::string& name) { std::filesystem::remove(name); }

/// Does what `follow` says; `undo` takes the original back instead of
/// finishing. Whether there was anything to undo with.
bool DoAsTheTableSays(Follow follow, bool undo, const Recording& run) {
  const std::string own = run.Path();
  switch (follow) {
    case Follow::Nothing: break;
    case Follow::RemoveTemporary: RemoveIfThere(TestTempName); break;
    case Follow::RemoveTemporaryGiveBitsBack:
      RemoveIfThere(TestTempName);
      chmod(own.c_str(), run.Bits);
      break;
    case Follow::FinishOrUndo: {
      // The result takes the file's name (never over an entry) and its
      // permissions, the original's leftover goes; or the original, kept
      // whole, takes its name back and the result goes.
      const std::string& kept = FileBytes(FirstWipeName) ? FirstWipeName : LastWipeName;
      if (undo && FileBytes(kept) != run.Original) return false;
      if (EntryExists(own)) return false;
      std::filesystem::rename(undo ? kept : TestTempName, own);
      chmod(own.c_str(), run.Bits);
      RemoveIfThere(undo ? TestTempName : FirstWipeName);
      RemoveIfThere(LastWipeName);
      break;
    }
    case Follow::GiveBits: chmod(own.c_str(), run.Bits); break;
  }
  return true;
}

/// After the table was followed: the file alone, with its permissions, the
/// original or the complete result; and a second run on it gives the other.
/// The second run depends only on which of the two it is, so it is made once
/// for each (in `again`, its verdict).
std::string CheckFollowed(const Recording& run, std::map<bool, std::string>& again) {
  const std::string own = run.Path();
  const std::optional<std::string> bytes = FileBytes(own);
  if (bytes != run.Original && bytes != run.Result) return "the file is neither the original nor the result";
  if (PermissionBits(own) != run.Bits) return "the file's permissions are " + std::to_string(PermissionBits(own));
  if (const std::string strays = Strays(run);
      !strays.empty() || EntryExists(TestTempName) || EntryExists(FirstWipeName) || EntryExists(LastWipeName)) {
    return "left beside it:" + strays;
  }
  const bool plain = (bytes == run.Original) == (run.Mode == 'E');
  if (again.contains(plain)) return again[plain];
  const std::string& expected = bytes == run.Original ? run.Result : run.Original;
  const RunEnd end = RunWhole(Password, plain ? 'E' : 'D', own);
  std::string verdict;
  if (end.Status != 0) verdict = "the second run ended with " + std::to_string(end.Status);
  else if (FileBytes(own) != expected) verdict = "the second run gave other bytes";
  else if (PermissionBits(own) != run.Bits) verdict = "the second run's result has other permissions";
  else if (!Strays(run).empty() || EntryExists(TestTempName)) verdict = "the second run left something beside it";
  again[plain] = verdict;
  return verdict;
}

/// Runs `body` in a fresh directory under `root`, removed afterwards.
template <typename Body>
auto InFreshDirectory(const std::filesystem::path& root, Body body) {
  std::string pattern = (root / "state-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(made);
  auto result = body();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(pattern);
  return result;
}

/// The verdict on one crash state: "" when the table holds for it.
std::string Judge(const DiskImage& state, const Recording& run, const std::filesystem::path& root,
                  std::map<bool, std::string>& again) {
  std::vector<const Row*> matching;
  const std::string strays = InFreshDirectory(root, [&] {
    WriteState(state);
    for (const Row& row : RecoveryTable) {
      if (Mismatch(row, run).empty()) matching.push_back(&row);
    }
    return Strays(run);
  });
  if (!strays.empty()) return "entries the table does not name:" + strays;
  if (matching.empty()) {
    std::string why = "no row of the table holds it:";
    InFreshDirectory(root, [&] {
      WriteState(state);
      for (const Row& row : RecoveryTable) why += std::string("\n    ") + row.Stopped + ": " + Mismatch(row, run);
      return 0;
    });
    return why;
  }
  // Every row it matches, followed, must do what it says.
  for (const Row* row : matching) {
    for (const bool undo : {false, true}) {
      if (undo && row->Do != Follow::FinishOrUndo) continue;
      const std::string verdict = InFreshDirectory(root, [&] {
        WriteState(state);
        if (!DoAsTheTableSays(row->Do, undo, run)) return std::string();
        return CheckFollowed(run, again);
      });
      if (!verdict.empty()) return std::string(row->Stopped) + (undo ? ", undone: " : ", finished: ") + verdict;
    }
  }
  return "";
}

/// What one model gave for one recording.
struct ModelCount {
  int States = 0;
  int Distinct = 0;
};

TEST_F(CrashStates, EveryStateIsOneTheRecoveryTableListsAndDoesWhatItSays) {
  const std::string small = SampleBytes(5000);
  const std::string large = SampleBytes((size_t{1} << 20) + 5000, 7);  // two segments of the pass
  std::vector<Recording> runs;
  for (const std::string* plain : {&small, &large}) {
    for (const bool elsewhere : {false, true}) {
      const std::string encrypted = EncryptedForm(*plain, Password);
      runs.push_back(Record('E', elsewhere, *plain, encrypted));
      runs.push_back(Record('D', elsewhere, encrypted, *plain));
    }
  }
  const std::filesystem::path root = std::filesystem::current_path();
  struct Model {
    const char* Name;
    void (*Each)(const DiskImage&, const std::vector<Step>&, const CrashStateVisitor&);
  };
  const Model models[] = {{"every prefix", EachPrefixState},
                          {"ext4 ordered data", EachOrderedDataState},
                          {"per directory", EachPerDirectoryState}};
  std::map<std::string, ModelCount> totals;
  for (const Recording& run : runs) {
    SCOPED_TRACE(run.Title);
    std::map<std::string, std::string> verdicts;  // by state
    std::map<bool, std::string> again;
    int failures = 0;
    std::string counts;
    for (const Model& model : models) {
      ModelCount count;
      std::set<std::string> seen;
      model.Each(run.Start, run.Steps, [&](const std::optional<DiskImage>& state) {
        ++count.States;
        if (!state.has_value()) {
          ADD_FAILURE() << model.Name << ": a state whose changes cannot be applied in order";
          return;
        }
        const std::string key = StateKey(*state);
        if (!seen.insert(key).second) return;
        ++count.Distinct;
        if (!verdicts.contains(key)) verdicts[key] = Judge(*state, run, root, again);
        if (!verdicts[key].empty() && ++failures <= 3) {
          ADD_FAILURE() << model.Name << ": " << verdicts[key] << "\n  the state:\n" << key;
        }
      });
      counts += std::string(counts.empty() ? "" : ", ") + model.Name + " " + std::to_string(count.States) + " (" +
                std::to_string(count.Distinct) + " distinct)";
      totals[model.Name].States += count.States;
      totals[model.Name].Distinct += count.Distinct;
    }
    EXPECT_EQ(failures, 0) << "crash states outside the table";
    std::printf("%s, %zu changes: %s\n", run.Title.c_str(), run.Steps.size(), counts.c_str());
  }
  std::string line;
  for (const Model& model : models) {
    line += std::string(line.empty() ? "" : ", ") + model.Name + " " + std::to_string(totals[model.Name].States) +
            " (" + std::to_string(totals[model.Name].Distinct) + " distinct)";
  }
  std::printf("crash states of %zu runs: %s\n", runs.size(), line.c_str());
}

}  // namespace
