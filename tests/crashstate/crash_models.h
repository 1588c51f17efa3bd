#pragma once
// The states a crash can leave on disk, built from the journal of a real run
// (platform/sim/file_journal.h) under three models of what reaches the disk:
//   - every prefix of the run's changes, all of them on disk (a kill);
//   - ext4's ordered data mode: the changes of names, modes and lengths reach
//     the disk in the order they were made, and all those before a flush are
//     there; data written and not flushed with its file may be lost (the file
//     then cut to its flushed length, or that length with zeros);
//   - a file system that logs each directory and each file apart (btrfs):
//     each directory keeps a prefix of its own changes not yet flushed,
//     independently of the other (a rename between the two is one change of
//     both, kept in both or in neither, and on disk once either directory is
//     flushed), and a file keeps its data and its mode as it had them when
//     last flushed, or as it has them now.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/file_journal.h"

/// A file as a crash leaves it.
struct FileImage {
  std::string Bytes;
  uint32_t Bits = 0;  // permission bits
};

/// What the directories a run used hold after a crash: each directory (by
/// the name the test gives it) maps names to files, by number.
struct DiskImage {
  std::map<std::string, std::map<std::string, int>> Entries;
  std::map<int, FileImage> Files;
};

/// One change of the run, with its directories named and its files numbered.
struct Step {
  JournalChange::Kind What = JournalChange::Create;
  int File = -1;
  std::string Directory, Name, OtherDirectory, OtherName;
  int64_t Position = 0;
  std::string Data;
  uint32_t Bits = 0;
};

/// A run's journal in the test's terms: `directories` names each directory
/// the run used, `files` numbers the files that existed before it (others
/// get the next numbers as they are created).
std::vector<Step> StepsOf(const std::vector<JournalChange>& journal,
                          const std::map<std::string, FileIdentity>& directories, std::map<int, FileIdentity> files);

/// Called with each crash state a model gives, in the order it builds them
/// (the same state may come more than once); a state whose changes cannot be
/// applied in order (a model that keeps a rename without the entry it
/// renames) comes as nothing.
using CrashStateVisitor = std::function<void(const std::optional<DiskImage>&)>;

void EachPrefixState(const DiskImage& start, const std::vector<Step>& steps, const CrashStateVisitor& visit);
void EachOrderedDataState(const DiskImage& start, const std::vector<Step>& steps, const CrashStateVisitor& visit);
void EachPerDirectoryState(const DiskImage& start, const std::vector<Step>& steps, const CrashStateVisitor& visit);

/// What tells one state from another: every entry with its file's bits,
/// length and a digest of its bytes.
std::string StateKey(const DiskImage& image);
