#pragma once
// The baselines the fast pass is measured against: the same pass done the
// plain way, one CipherByte per byte, with only the cipher core's plain
// routines; RC4 alone over as many bytes (the part of the keystream that is
// one chain of steps, the format's own limit); and the whole run's file
// operations without the cipher (the I/O floor).

#include <cstdint>
#include <string>

/// Encrypts or decrypts `source` into `target` in the schedule's blocks with
/// MakePermutation, EncryptBlock and DecryptBlock, under BenchPassword.
void PlainPass(const std::string& source, const std::string& target, bool encrypting);

/// How Rc4Alone makes its bytes.
enum class Rc4Way {
  Table32,  // Rc4Fill, the fast pass's own: the permutation as 32-bit words
  Table8,   // the same loop on the state's own 8-bit table
  PerByte,  // one Rc4Next call per byte
};

/// Makes `count` RC4 bytes keyed with BenchPassword; returns a byte of them
/// so none is skipped.
uint8_t Rc4Alone(int64_t count, Rc4Way way);

/// Finds the permutations of the blocks of a pass over `size` bytes under
/// BenchPassword, one block after the other on one thread, with the search a
/// segment's worker uses; returns a value of them so none is skipped.
uint32_t SearchBlocks(int64_t size);

/// The file operations of a whole run with no cipher, in the tool's order:
/// `source` copied into a temporary file in pieces of 1 MiB, its writeback
/// started (and the pages behind it let go) every 8 MiB, flushed with its
/// directory entry; then the source overwritten in pieces of 1 MiB the same
/// way, flushed, cut, erased, and the copy renamed to its name and the
/// directory flushed. The file ends with the bytes it had. False on a failure.
bool IoFloor(const std::string& source);
