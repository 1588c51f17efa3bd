#pragma once
// The 8 bytes at the end of every encrypted file: a length-prefixed magic
// text and the check digest of the password it was encrypted with.

#include <array>
#include <cstdint>
#include <string_view>

#include "files/work_files.h"

/// The magic text; stored after its length byte, 3.
constexpr std::string_view TrailerMagic = "VX7";

/// Bytes a trailer takes in a file.
constexpr int TrailerSize = 8;

/// A trailer: bytes 0..3 one length-prefixed text of at most 3 characters,
/// bytes 4..7 the digest, least significant byte first.
struct Trailer {
  uint8_t MagicLength = 0;
  std::array<uint8_t, 3> Magic{};
  uint32_t Digest = 0;
};

/// The record encryption appends: its magic is set once before the dialogue,
/// its digest to the check digest of each password typed at the prompt.
extern Trailer TrailerToWrite;

/// The record each decrypt check reads back into; all zero before the first.
extern Trailer TrailerRead;

/// Gives both records their start values: all zero.
void ResetTrailers();

/// Sets the text part of `record` to TrailerMagic.
void SetTrailerMagic(Trailer& record);

/// The 8 bytes of `record` as stored in a file.
std::array<uint8_t, TrailerSize> TrailerBytes(const Trailer& record);

/// The record stored as `bytes`.
Trailer TrailerFromBytes(const std::array<uint8_t, TrailerSize>& bytes);

/// Writes TrailerToWrite at the current position of `file` (its end after a
/// pass) in one write of 8 bytes; a short write is runtime error 101.
void WriteTrailer(WorkFile& file);

/// The outcome of looking for a trailer.
enum class TrailerCheck { TrailerMatch, NotEncrypted, WrongPassword };

/// Reads the last 8 bytes of `file` into TrailerRead and compares them with
/// TrailerMagic and `checkDigest`. The file stays open and is never changed:
/// its trailer stays until the result is complete.
TrailerCheck CheckTrailer(WorkFile& file, uint32_t checkDigest);
