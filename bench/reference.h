#pragma once
// The baselines the fast pass is measured against: the same pass done the
// plain way, one CipherByte per byte, with only the cipher core's plain
// routines; RC4 alone over as many bytes (the part of the keystream that is
// one chain of steps, the format's own limit); and a plain copy of the file
// with fsync (the disk's floor).

#include <cstdint>
#include <string>

/// Encrypts or decrypts `source` into `target` in the schedule's blocks with
/// MakePermutation, EncryptBlock and DecryptBlock, under BenchPassword.
void PlainPass(const std::string& source, const std::string& target, bool encrypting);

/// Makes `count` RC4 bytes keyed with BenchPassword, the fast way (Rc4Fill)
/// or one Rc4Next call per byte; returns a byte of them so none is skipped.
uint8_t Rc4Alone(int64_t count, bool fast);

/// Copies `source` to `target` in 64 KiB pieces, then fsync and close.
void CopyWithFsync(const std::string& source, const std::string& target);
