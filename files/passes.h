#pragma once
// The processing of the file once the dialogue is over: the cipher state set
// up from the password's digests, one pass over the source file into the
// temporary file, and the source file replaced by the result.

#include <cstdint>

/// Runs the whole processing in the mode of ModeKey ('E' encrypt, else
/// decrypt) and ends the run with exit code 0. Reads SourcePath, TempName,
/// Digests and SavedAttributes; the RC4 state must be keyed and, for
/// decryption, the trailer already checked. Never returns.
[[noreturn]] void ProcessFile();

/// The bytes of the open SourceFile a pass covers: the whole file when
/// encrypting, all but its trailer when decrypting.
int64_t PassLength(bool encrypting);

/// Encrypts SourceFile block by block into TempFile, one "." per block.
void EncryptPass();

/// Decrypts SourceFile block by block into TempFile, one "." per block, then
/// flushes the result and replaces the source file with it.
void DecryptPass();

/// The block loop of both passes alone over the whole of SourceFile, without
/// their console text and, for decryption, without the closing and
/// replacement that follow it; for measuring the passes.
void RunPassBlocks(bool encrypting);
