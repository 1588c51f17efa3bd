#pragma once
// The table of the pass's states, made ahead for every password of the field
// (tools/pass_table). Between the seeding of the generator and the end of a
// pass only the block shuffle touches the generator, and the block lengths
// come from a fixed schedule, so the generator's state at the start of block
// k depends only on the password and k, never on a file's bytes (every block
// before the file's last is as long as the schedule asks). The same holds for
// the RC4 state and KeystreamState at a byte position. The table holds, for
// each password:
//   - the generator's state at the start of each entry's block;
//   - RC4 at the start of some of those entries;
//   - KeystreamState's chain x := StreamStep(x XOR seed), which runs into a
//     cycle, at every Spacing-th position up to the cycle's first return.
// A pass never trusts it: each state taken from it is confirmed by the
// segment before it (cipher/fast/fast_pass.cpp).
//
// Layout (all numbers little-endian 32-bit words unless said):
//   header: Magic, Version, entries E, RC4 entries R, passwords P, Spacing
//   E words: the block number of each entry, rising, the first 0
//   R words: the entries that hold an RC4 state, rising (Rc4StateIndex
//     searches them by halves)
//   P records: seed digest, check digest, cycle start, cycle length,
//     checkpoints C; E generator states; C keystream states; R RC4 states
//     of 258 bytes (the permutation, then the two indices)

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher/keystream.h"

constexpr uint32_t PassTableMagic = 0x54505856u;  // "VXPT"
constexpr uint32_t PassTableVersion = 1;
constexpr size_t PassTableHeaderWords = 6;
constexpr size_t PassTableRecordWords = 5;
constexpr size_t Rc4StateBytes = 258;

/// The passwords the table is made for, the field: "" and "0" to "99", in
/// the order of their records.
inline std::vector<std::string> FieldPasswords() {
  std::vector<std::string> passwords = {""};
  for (char a = '0'; a <= '9'; ++a) passwords.push_back(std::string(1, a));
  for (char a = '0'; a <= '9'; ++a)
    for (char b = '0'; b <= '9'; ++b) passwords.push_back(std::string{a, b});
  return passwords;
}

/// A table read from its bytes (which it points into).
struct PassTable {
  uint32_t Entries = 0;
  uint32_t Rc4Entries = 0;
  uint32_t Passwords = 0;
  uint32_t Spacing = 0;
  const uint8_t* EntryBlocks = nullptr;
  const uint8_t* Rc4EntryList = nullptr;
  const uint8_t* Records = nullptr;
};

/// One password's states in a table.
struct PasswordStates {
  uint32_t Seed = 0;
  uint32_t Check = 0;
  uint32_t CycleStart = 0;
  uint32_t CycleLength = 0;
  uint32_t Checkpoints = 0;
  const uint8_t* Generators = nullptr;
  const uint8_t* KeystreamStates = nullptr;
  const uint8_t* Rc4States = nullptr;
};

/// The little-endian word at `bytes`.
uint32_t WordAt(const uint8_t* bytes);

/// Reads the table in `size` bytes at `data`: nullptr when it reads, else
/// what is wrong with it. A table reads when its header is this program's,
/// its entries' blocks rise from 0, its RC4 entries rise and name entries,
/// every record's checkpoints cover its keystream chain up to the cycle's
/// first return, and the header and the records fill the bytes exactly.
const char* ReadPassTable(const uint8_t* data, size_t size, PassTable& table);

/// The table built into the program; nullptr when it is missing or unreadable.
const PassTable* BuiltInPassTable();

/// What is wrong with the table built into the program (nullptr: nothing).
/// Without it every pass carries its states from segment to segment, slower
/// and with the same bytes; the tests hold the project's own table to this.
const char* BuiltInPassTableProblem();

/// The record of the password with these digests; false when the table has none.
bool FindPassword(const PassTable& table, uint32_t seed, uint32_t check, PasswordStates& states);

/// The block number of entry `entry`.
uint32_t EntryBlock(const PassTable& table, uint32_t entry);

/// The generator's state at the start of entry `entry`'s block.
uint32_t EntryGenerator(const PasswordStates& states, uint32_t entry);

/// The index among the RC4 states of entry `entry`'s, or -1 when it has none.
int64_t Rc4StateIndex(const PassTable& table, uint32_t entry);

/// Whether entry `entry` lies past the last entry with an RC4 state (so that
/// from there on RC4 is carried through every segment); true for a table
/// with no RC4 states.
bool PastRc4States(const PassTable& table, uint32_t entry);

/// RC4 state number `index` of the password.
Rc4State EntryRc4(const PasswordStates& states, int64_t index);

/// KeystreamState before byte `position` of a pass, from the nearest
/// checkpoint of the chain (at most Spacing - 1 steps); false when the
/// record does not reach it.
bool KeystreamAt(const PassTable& table, const PasswordStates& states, int64_t position, int32_t& state);

/// The first position at or after `position` whose KeystreamState is a
/// checkpoint itself (no steps), at most 2 * Spacing further on.
int64_t NextCheckpointPosition(const PassTable& table, const PasswordStates& states, int64_t position);
