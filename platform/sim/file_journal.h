#pragma once
// The test platform's journal of what the file services change on disk:
// each service that writes, cuts, names, removes, flushes a file or a
// directory or sets a mode appends what it did, once it has done it, so a
// test can build from a real run the states a crash could leave. Only a
// test that links vaultix_sim_journal has it (its services are wrapped at
// link time); the tool's file services are untouched.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

/// One change a file service made.
struct JournalChange {
  enum Kind { Create, Write, Truncate, Mode, Rename, Erase, Link, FlushFile, FlushDirectory };
  Kind What = Create;
  FileIdentity File;            // the file written, cut, given a mode, created, linked or flushed
  FileIdentity Directory;       // the directory of the entry created, erased, linked or flushed; a rename's from
  std::string Name;             // that entry's name
  FileIdentity OtherDirectory;  // a rename's to
  std::string OtherName;
  int64_t Position = 0;  // where a write began; the length a file was cut to
  std::string Data;      // the bytes written
  uint32_t Bits = 0;     // the permission bits a file has after a change of mode
};

/// When not null, every change the file services make is appended here.
extern std::vector<JournalChange>* FileJournal;
