/*
 * Works out which disk images a crash could leave behind after a recorded series of file changes.
 * StepsOf turns the recorded changes into steps with file numbers and directory names. Each of the
 * three models then goes through every crash point, gives each earlier step a fate and has Replay
 * build the image, which goes to the visitor, or nothing when the fates contradict each other. The
 * models differ in what may be lost: nothing, journal tail and unflushed data, or each directory's
 * and file's changes on their own. StateKey turns an image into text for comparison.
 */
#include "tests/crashstate/crash_models.h"

#include <algorithm>
#include <set>

namespace {

using Kind = JournalChange::Kind;

/// What became of a change issued before the crash: on disk, lost, or (a
/// write) lost with the length it gave the file kept, as zeros.
enum class Fate { Kept, Lost, ZeroFilled };

bool ChangesEntries(const Step& step) {
  return step.What == Kind::Create || step.What == Kind::Rename || step.What == Kind::Erase ||
         step.What == Kind::Link;
}
// A mode change belongs neither here nor to ChangesEntries, so the per-directory model tests for
// it separately.
bool ChangesData(const Step& step) { return step.What == Kind::Write || step.What == Kind::Truncate; }
bool IsFlush(const Step& step) { return step.What == Kind::FlushFile || step.What == Kind::FlushDirectory; }
/// What ext4 journals, in order: everything but the bytes written.
bool IsMetadata(const Step& step) { return !IsFlush(step) && step.What != Kind::Write; }

/// The directories whose entries `step` changes.
std::vector<std::string> DirectoriesOf(const Step& step) {
  if (!ChangesEntries(step)) return {};
  // A rename within one directory names it once; otherwise the per-directory model would list the
  // same step twice for it.
  if (step.What == Kind::Rename && step.OtherDirectory != step.Directory)
    return {step.Directory, step.OtherDirectory};
  return {step.Directory};
}

/// `start` with the first fates.size() steps applied as their fates say;
/// nothing when a kept change meets a name that is not there.
std::optional<DiskImage> Replay(const DiskImage& start, const std::vector<Step>& steps,
                                const std::vector<Fate>& fates) {
  DiskImage image = start;
  for (size_t k = 0; k < fates.size(); ++k) {
    const Step& step = steps[k];
    if (fates[k] == Fate::Lost) continue;
    // This adds an empty file when the number is not in the image: -1 for a rename or erase, or a
    // file whose creation was lost. Such leftovers have no entry and are removed at the end.
    std::string& bytes = image.Files[step.File].Bytes;
    const size_t end = static_cast<size_t>(step.Position) + step.Data.size();
    switch (step.What) {
      case Kind::Create:
        image.Files[step.File] = FileImage{"", step.Bits};
        // A name already taken also rules the state out, here as for links and rename targets:
        // emplace leaves the old entry alone and reports false.
        if (!image.Entries[step.Directory].emplace(step.Name, step.File).second) return std::nullopt;
        break;
      case Kind::Write:
        // Writing "xyz" at position 2 of "ab" makes the length 5. A kept write then gives "abxyz",
        // a zero-filled one "ab" and three zeros. Where the write lies within the old length,
        // zero-filling leaves the old bytes as they were.
        if (bytes.size() < end) bytes.resize(end, '\0');
        if (fates[k] == Fate::Kept) bytes.replace(static_cast<size_t>(step.Position), step.Data.size(), step.Data);
        break;
      case Kind::Truncate: bytes.resize(static_cast<size_t>(step.Position)); break;
      case Kind::Mode: image.Files[step.File].Bits = step.Bits; break;
      case Kind::Rename: {
        auto& from = image.Entries[step.Directory];
        const auto found = from.find(step.Name);
        if (found == from.end()) return std::nullopt;
        // The file comes from the entry, since StepsOf gives a rename no file number. It is copied
        // before the erase makes the iterator invalid.
        const int file = found->second;
        from.erase(found);
        if (!image.Entries[step.OtherDirectory].emplace(step.OtherName, file).second) return std::nullopt;
        break;
      }
      case Kind::Erase:
        if (image.Entries[step.Directory].erase(step.Name) == 0) return std::nullopt;
        break;
      case Kind::Link:
        if (!image.Entries[step.Directory].emplace(step.Name, step.File).second) return std::nullopt;
        break;
      case Kind::FlushFile:
      case Kind::FlushDirectory: break;
    }
  }
  // A file no entry names is gone.
  std::set<int> named;
  for (const auto& [directory, entries] : image.Entries) {
    for (const auto& [name, file] : entries) named.insert(file);
  }
  // For example, a write may be kept while the creation of its file is lost; its bytes can then be
  // reached by no name.
  std::erase_if(image.Files, [&](const auto& file) { return !named.contains(file.first); });
  return image;
}

/// Whether `file` is flushed by a step in [from, to).
bool FlushedBetween(const std::vector<Step>& steps, int file, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    if (steps[k].What == Kind::FlushFile && steps[k].File == file) return true;
  }
  return false;
}

/// Whether a step in [from, to) flushes one of `directories`.
bool DirectoryFlushedBetween(const std::vector<Step>& steps, const std::vector<std::string>& directories,
                             size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    if (steps[k].What == Kind::FlushDirectory &&
        std::find(directories.begin(), directories.end(), steps[k].Directory) != directories.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The file map is taken by value because identities not seen before are added to it while the
// steps are built.
std::vector<Step> StepsOf(const std::vector<JournalChange>& journal,
                          const std::map<std::string, FileIdentity>& directories,
                          std::map<int, FileIdentity> files) {
  const auto directoryName = [&](const FileIdentity& identity) {
    for (const auto& [name, known] : directories) {
      if (known == identity) return name;
    }
    return std::string("(a directory the test does not know)");
  };
  const auto fileNumber = [&](const FileIdentity& identity) {
    for (const auto& [number, known] : files) {
      if (known == identity) return number;
    }
    // One past the highest number in use: with files 0 and 3 known, the next is 4.
    const int number = files.empty() ? 0 : files.rbegin()->first + 1;
    files[number] = identity;
    return number;
  };
  std::vector<Step> steps;
  for (const JournalChange& change : journal) {
    Step step{change.What, -1, "", change.Name, "", change.OtherName, change.Position, change.Data, change.Bits};
    // Renames and erases work by name and a directory flush concerns no file, so their number
    // stays -1.
    if (change.What != Kind::Rename && change.What != Kind::Erase && change.What != Kind::FlushDirectory) {
      step.File = fileNumber(change.File);
    }
    if (change.What != Kind::Write && change.What != Kind::Truncate && change.What != Kind::Mode &&
        change.What != Kind::FlushFile) {
      step.Directory = directoryName(change.Directory);
    }
    if (change.What == Kind::Rename) step.OtherDirectory = directoryName(change.OtherDirectory);
    steps.push_back(step);
  }
  return steps;
}

void EachPrefixState(const DiskImage& start, const std::vector<Step>& steps, const CrashStateVisitor& visit) {
  // The end is included: n steps have n + 1 crash points, from nothing done to everything done.
  for (size_t crash = 0; crash <= steps.size(); ++crash) {
    visit(Replay(start, steps, std::vector<Fate>(crash, Fate::Kept)));
  }
}

void EachOrderedDataState(const DiskImage& start, const std::vector<Step>& steps, const CrashStateVisitor& visit) {
  for (size_t crash = 0; crash <= steps.size(); ++crash) {
    // Every flush commits the journal: what came before it is on disk.
    size_t committed = 0;
    for (size_t k = 0; k < crash; ++k) {
      // A flush of any file or directory counts here, but only a flush of the file itself secures
      // its written data below.
      if (IsFlush(steps[k])) committed = k + 1;
    }
    // The journal may end after any change since, the data written may have
    // gone out further.
    for (size_t journalled = committed; journalled <= crash; ++journalled) {
      // Ending the journal after a write or flush would repeat the previous state. With create,
      // write, rename and no flush, the ends tried are 0, 1 and 3.
      if (journalled > committed && !IsMetadata(steps[journalled - 1])) continue;
      for (const Fate unflushed : {Fate::Kept, Fate::Lost, Fate::ZeroFilled}) {
        std::vector<Fate> fates(crash, Fate::Kept);
        for (size_t k = 0; k < crash; ++k) {
          if (IsMetadata(steps[k]) && k >= journalled) fates[k] = Fate::Lost;
          // All writes not yet flushed share one fate within a state; mixtures of kept and lost
          // writes are not tried.
          if (steps[k].What == Kind::Write && !FlushedBetween(steps, steps[k].File, k + 1, crash))
            fates[k] = unflushed;
        }
        visit(Replay(start, steps, fates));
      }
    }
  }
}

void EachPerDirectoryState(const DiskImage& start, const std::vector<Step>& steps, const CrashStateVisitor& visit) {
  for (size_t crash = 0; crash <= steps.size(); ++crash) {
    // Each directory's changes not yet flushed, in order.
    std::map<std::string, std::vector<size_t>> unflushed;
    for (size_t k = 0; k < crash; ++k) {
      const std::vector<std::string> directories = DirectoriesOf(steps[k]);
      // Flushing either directory of a rename settles it for both, so it then appears in neither
      // list.
      if (directories.empty() || DirectoryFlushedBetween(steps, directories, k + 1, crash)) continue;
      for (const std::string& directory : directories) unflushed[directory].push_back(k);
    }
    // The files whose data or mode changed since they were last flushed.
    std::vector<std::pair<int, bool>> loose;  // a file, and whether it is its mode (else its data)
    for (size_t k = 0; k < crash; ++k) {
      const Step& step = steps[k];
      if (!ChangesData(step) && step.What != Kind::Mode) continue;
      // Data and mode are separate parts, so one can be kept while the other is lost; all
      // unflushed writes and truncations of a file go together.
      const std::pair<int, bool> part{step.File, step.What == Kind::Mode};
      if (!FlushedBetween(steps, step.File, k + 1, crash) &&
          std::find(loose.begin(), loose.end(), part) == loose.end()) {
        loose.push_back(part);
      }
    }
    std::vector<std::string> names;
    for (const auto& [directory, changes] : unflushed) names.push_back(directory);
    // Every choice of how much each directory keeps, and which files keep
    // their loose data and modes.
    std::vector<size_t> kept(names.size(), 0);
    for (;;) {
      // A step survives only if every directory listing it keeps that far. A step in no list has
      // been flushed and stays.
      const auto keeps = [&](size_t k) {
        for (size_t d = 0; d < names.size(); ++d) {
          const std::vector<size_t>& changes = unflushed[names[d]];
          const auto at = std::find(changes.begin(), changes.end(), k);
          if (at != changes.end() && static_cast<size_t>(at - changes.begin()) >= kept[d]) return false;
        }
        return true;
      };
      // Each directory's kept changes are a prefix of its own.
      bool prefixes = true;
      // This drops choices that split a rename between two directories. If that rename is the only
      // change, keeping 1 and 0 or 0 and 1 is skipped, leaving both or neither.
      for (size_t d = 0; d < names.size(); ++d) {
        for (size_t p = 0; p < kept[d]; ++p) prefixes = prefixes && keeps(unflushed[names[d]][p]);
      }
      // Bit i set keeps loose[i], so two parts give four choices. The shift requires fewer than 32
      // parts.
      for (uint32_t choice = 0; prefixes && choice < (1u << loose.size()); ++choice) {
        std::vector<Fate> fates(crash, Fate::Kept);
        for (size_t k = 0; k < crash; ++k) {
          const Step& step = steps[k];
          if (ChangesEntries(step) && !keeps(k)) fates[k] = Fate::Lost;
          if (!ChangesData(step) && step.What != Kind::Mode) continue;
          const auto at = std::find(loose.begin(), loose.end(), std::pair{step.File, step.What == Kind::Mode});
          const bool flushed = FlushedBetween(steps, step.File, k + 1, crash);
          if (!flushed && at != loose.end() && (choice & (1u << (at - loose.begin()))) == 0) fates[k] = Fate::Lost;
        }
        visit(Replay(start, steps, fates));
      }
      // Counts kept up like an odometer: full positions go back to 0 and the next one rises. Lists
      // of 2 and 1 changes give 3 * 2 = 6 rounds. With no lists there is one round, and the loop
      // ends.
      size_t d = 0;
      while (d < names.size() && kept[d] == unflushed[names[d]].size()) kept[d++] = 0;
      if (d == names.size()) break;
      ++kept[d];
    }
  }
}

// File numbers stay out of the key, so images with the same names, modes and contents match
// however their files are numbered. Directories without entries leave no trace in it.
std::string StateKey(const DiskImage& image) {
  std::string key;
  for (const auto& [directory, entries] : image.Entries) {
    for (const auto& [name, file] : entries) {
      const FileImage& found = image.Files.at(file);
      key += directory + "/" + name + " " + std::to_string(found.Bits) + " " + std::to_string(found.Bytes.size()) +
             " " + std::to_string(std::hash<std::string>{}(found.Bytes)) + "\n";
    }
  }
  return key;
}
