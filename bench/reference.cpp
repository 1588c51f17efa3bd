/*
 * Runs the slower or partial versions of the work that the fast pass is compared with. PlainPass,
 * Rc4Alone and SearchBlocks each key or reset the shared cipher state from BenchPassword first, so
 * a call does not depend on what ran before, but they cannot run beside another user of that
 * state. IoFloor leaves the cipher alone and repeats the file operations on real descriptors.
 */
#include "bench/reference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/bench_support.h"
#include "cipher/block_schedule.h"
#include "cipher/fast/shuffle_engine.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"
#include "cipher/shared_generator.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/plain_pass.h"

namespace {

/// Reads up to `count` bytes, fewer only at the end of the file.
size_t ReadUpTo(int fd, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    // A read may give fewer bytes than asked, so it goes on until the count is full or read gives
    // nothing more.
    const ssize_t n = read(fd, buffer + got, count - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n <= 0) return;
    data += n;
    count -= static_cast<size_t>(n);
  }
}

/// RC4 over the state's own 8-bit table, eight bytes per store: the fill
/// before its table became 32-bit words, kept to be measured beside it.
void Rc4FillBytes(Rc4State& state, uint8_t* out, size_t count) {
  uint8_t* S = state.S.data();
  unsigned i = state.I, j = state.J;
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    uint64_t word = 0;
    // The first byte made goes into the lowest bits, which a little-endian store puts at out[k],
    // so words and single bytes give one stream. A count of 19 takes two words and three single
    // bytes.
    for (int b = 0; b < 8; ++b) word |= uint64_t{Rc4Step(S, i, j)} << (8 * b);
    std::memcpy(out + k, &word, 8);
  }
  for (; k < count; ++k) out[k] = Rc4Step(S, i, j);
  // Written back so that the next call carries on the chain; Rc4Alone fills its buffer many times
  // from one key setup.
  state.I = static_cast<uint8_t>(i);
  state.J = static_cast<uint8_t>(j);
}

}  // namespace

void PlainPass(const std::string& source, const std::string& target, bool encrypting) {
  StartPass(BenchPassword);
  const int in = open(source.c_str(), O_RDONLY);
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  struct stat found {};
  fstat(in, &found);
  RunPlainPass(
      found.st_size, encrypting, [in](uint8_t* to, size_t count) { ReadUpTo(in, to, count); },
      [out](const uint8_t* from, size_t count) { WriteAll(out, from, count); });
  close(in);
  close(out);
}

uint8_t Rc4Alone(int64_t count, Rc4Way way) {
  Rc4Setup(MakeText(BenchPassword));
  std::vector<uint8_t> buffer(1 << 16);
  uint8_t seen = 0;
  for (int64_t done = 0; done < count;) {
    // For a count of 100000 the pieces are 65536 and 34464 bytes. A piece is never empty, so
    // buffer[piece - 1] below is valid.
    const auto piece = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size())));
    switch (way) {
      case Rc4Way::Table32: Rc4Fill(Rc4, buffer.data(), piece); break;
      case Rc4Way::Table8: Rc4FillBytes(Rc4, buffer.data(), piece); break;
      case Rc4Way::PerByte:
        for (size_t k = 0; k < piece; ++k) buffer[k] = Rc4Next();
        break;
    }
    seen ^= buffer[piece - 1];
    done += static_cast<int64_t>(piece);
  }
  return seen;
}

uint32_t SearchBlocks(int64_t size) {
  StartPass(BenchPassword);
  ShuffleScratch* scratch = NewShuffleScratch();
  std::vector<uint16_t> table(BlockCapacity + 1);
  uint32_t state = GeneratorSeed;
  for (int64_t done = 0; done < size;) {
    // The last block is cut to what is left: with 300 bytes to go, a longer drawn length becomes
    // 300 and the loop ends.
    const auto n = static_cast<uint16_t>(std::min<int64_t>(NextBlockLength(), size - done));
    FindPermutation(state, n, table.data(), *scratch, true);
    done += n;
  }
  DeleteShuffleScratch(scratch);
  return state;
}

namespace {

constexpr size_t FloorPiece = size_t{1} << 20;
// Must stay a multiple of FloorPiece, or the remainder tests in IoFloor would seldom hit. With
// full pieces, a 20 MiB file starts writeback at 8 and 16 MiB, and the final fsync takes the rest.
constexpr int64_t FloorStep = int64_t{8} << 20;

/// What the tool's writeback start does every 8 MiB: the data written so far
/// started on its way, the pages already on the disk let go.
void StartWriteback(int fd, int64_t position) {
  // Length 0 means up to the end of the file, and this flag starts the writing without waiting for
  // it. Pages still being written are not dropped by the advice below; a later call, again from
  // offset 0, can let them go.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  posix_fadvise(fd, 0, position, POSIX_FADV_DONTNEED);
}

bool FlushDirectoryOf(const std::string& name) {
  // A bare name such as floor.tmp has an empty parent path, so it is made absolute first.
  const std::string directory = std::filesystem::absolute(name).parent_path().string();
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  const bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

bool IoFloor(const std::string& source) {
  const std::string copy = "floor.tmp", wiped = "floor-wipe.tmp";
  const int in = open(source.c_str(), O_RDWR);
  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) return false;
  std::vector<uint8_t> buffer(FloorPiece);
  int64_t written = 0;
  for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
    WriteAll(out, buffer.data(), static_cast<size_t>(n));
    written += n;
    if (written % FloorStep == 0) StartWriteback(out, written);
  }
  // The copy and its directory entry must be on the disk before the source is overwritten, or a
  // crash could lose both. The open descriptor still refers to the source after the rename.
  bool ok = fsync(out) == 0 && FlushDirectoryOf(copy) && rename(source.c_str(), wiped.c_str()) == 0;
  std::fill(buffer.begin(), buffer.end(), uint8_t{0x55});
  // Copying left the offset at the end; without the rewind the wipe would append instead of
  // overwriting.
  lseek(in, 0, SEEK_SET);
  for (int64_t done = 0; ok && done < written;) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(written - done, int64_t(FloorPiece)));
    WriteAll(in, buffer.data(), piece);
    done += static_cast<int64_t>(piece);
    if (done % FloorStep == 0) StartWriteback(in, done);
  }
  ok = ok && fsync(in) == 0 && ftruncate(in, 0) == 0;
  close(in);
  close(out);
  ok = ok && unlink(wiped.c_str()) == 0 && rename(copy.c_str(), source.c_str()) == 0 && FlushDirectoryOf(source);
  return ok;
}
