#include "files/trailer.h"

Trailer TrailerToWrite;
Trailer TrailerRead;

void ResetTrailers() { TrailerToWrite = TrailerRead = Trailer{}; }

void SetTrailerMagic(Trailer& record) {
  record.MagicLength = static_cast<uint8_t>(TrailerMagic.size());
  for (size_t k = 0; k < TrailerMagic.size(); ++k) record.Magic[k] = static_cast<uint8_t>(TrailerMagic[k]);
}

std::array<uint8_t, TrailerSize> TrailerBytes(const Trailer& record) {
  return {record.MagicLength,
          record.Magic[0],
          record.Magic[1],
          record.Magic[2],
          static_cast<uint8_t>(record.Digest),
          static_cast<uint8_t>(record.Digest >> 8),
          static_cast<uint8_t>(record.Digest >> 16),
          static_cast<uint8_t>(record.Digest >> 24)};
}

Trailer TrailerFromBytes(const std::array<uint8_t, TrailerSize>& bytes) {
  Trailer record;
  record.MagicLength = bytes[0];
  record.Magic = {bytes[1], bytes[2], bytes[3]};
  record.Digest = uint32_t{bytes[4]} | uint32_t{bytes[5]} << 8 | uint32_t{bytes[6]} << 16 | uint32_t{bytes[7]} << 24;
  return record;
}

void WriteTrailer(WorkFile& file) {
  const std::array<uint8_t, TrailerSize> bytes = TrailerBytes(TrailerToWrite);
  WriteBlock(file, bytes.data(), bytes.size());
}

namespace {

/// Equal as length-prefixed texts: the same length byte and the same bytes.
bool HoldsMagic(const Trailer& record) {
  if (record.MagicLength != TrailerMagic.size()) return false;
  for (size_t k = 0; k < TrailerMagic.size(); ++k) {
    if (record.Magic[k] != static_cast<uint8_t>(TrailerMagic[k])) return false;
  }
  return true;
}

}  // namespace

TrailerCheck CheckTrailer(WorkFile& file, uint32_t checkDigest) {
  const int64_t size = WorkFileSize(file);
  if (size < TrailerSize) return TrailerCheck::NotEncrypted;
  SeekWorkFile(file, size - TrailerSize);
  // A short read leaves the bytes it did not deliver as they were.
  std::array<uint8_t, TrailerSize> bytes = TrailerBytes(TrailerRead);
  ReadBlock(file, bytes.data(), bytes.size());
  TrailerRead = TrailerFromBytes(bytes);
  if (!HoldsMagic(TrailerRead)) return TrailerCheck::NotEncrypted;
  if (TrailerRead.Digest != checkDigest) return TrailerCheck::WrongPassword;
  // The trailer stays until the result is complete: the pass reads only the
  // bytes before it, and the wipe takes the whole file, trailer and all. A
  // decryption stopped at any point leaves a file that decrypts again.
  return TrailerCheck::TrailerMatch;
}
