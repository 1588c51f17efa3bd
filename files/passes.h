#pragma once
// The processing of the file once the dialogue is over: the cipher state set
// up from the password's digests, one pass over the source file into the
// temporary file, and the source file replaced by the result.

#include <cstdint>

#include "files/run_state.h"

/// Takes the run over from the dialogue: runs the whole processing in the
/// mode of its ModeKey ('E' encrypt, else decrypt) and ends the run with exit
/// code 0. Works from `run`'s source and saved attributes, TempFile's name and
/// Digests; the RC4 state must be keyed and, for decryption, the trailer
/// already checked. Never returns.
[[noreturn]] void ProcessFile(const RunState& run);

/// The bytes of SourceFile a pass covers, of the size it had when it was
/// opened (SourceStamp): the whole file when encrypting, all but its trailer
/// when decrypting.
int64_t PassLength(bool encrypting);

/// Encrypts SourceFile block by block into TempFile, one "." per block.
void EncryptPass();

/// Decrypts SourceFile block by block into TempFile, one "." per block, then
/// flushes the result and replaces the run's source file with it.
void DecryptPass(const RunState& run);

/// The block loop of both passes alone over the whole of SourceFile, without
/// their console text and, for decryption, without the closing and
/// replacement that follow it; for measuring the passes.
void RunPassBlocks(bool encrypting);
