// Makes the table of the pass's states (cipher/fast/pass_table.h) for every
// password of the field: "" and "0" to "99". The generator's states come
// from the one-thread block search, which the tests hold to the rejection
// procedure itself; the RC4 and keystream states from the plain steps.
//
// Usage: make_pass_table OUTPUT [--threads=N] [--reach-mib=M] [--sizes-only]
//   OUTPUT        the table file to write
//   --threads     passwords made side by side (default 10)
//   --reach-mib   entries up to this offset (default 4096)
//   --sizes-only  prints the entry counts and the file's size, makes nothing
//
// `make pass-table` writes cipher/fast/pass_states.bin with it; `make
// pass-table-check` makes it again under the build tree and compares.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cipher/block_schedule.h"
#include "cipher/fast/pass_table.h"
#include "cipher/fast/shuffle_engine.h"
#include "cipher/keystream.h"
#include "cipher/password_digests.h"

namespace {

constexpr int64_t KiB = 1024, MiB = 1024 * KiB;

/// Segments: an entry starts a new one at the first block boundary where the
/// current one holds at least its offset / SegmentDivisor bytes, within
/// [SmallestSegment, LargestSegment]. Files of any size so split into many
/// segments (about 22 per doubling of the offset, at least 32), and a
/// segment never outgrows the pass's slots.
constexpr int64_t SegmentDivisor = 32;
constexpr int64_t SmallestSegment = 32 * KiB;
constexpr int64_t LargestSegment = 1 * MiB;

/// RC4 states: at every Rc4Every-th entry below Rc4Reach. Between them RC4
/// is carried from segment to segment.
constexpr uint32_t Rc4Every = 4;
constexpr int64_t Rc4Reach = 256 * MiB;

/// Keystream checkpoints: every KeystreamSpacing-th position of its chain.
constexpr uint32_t KeystreamSpacing = 4096;

struct Entry {
  uint32_t Block = 0;
  int64_t Offset = 0;
};

std::vector<Entry> MakeEntries(int64_t reach) {
  std::vector<Entry> entries = {{0, 0}};
  int32_t schedule = BlockLengthStart;
  int64_t offset = 0, segment = 0;
  for (uint32_t block = 0;; ++block) {
    const Entry& last = entries.back();
    const int64_t wanted = std::clamp(last.Offset / SegmentDivisor, SmallestSegment, LargestSegment);
    if (segment >= wanted) {
      if (offset >= reach) break;
      entries.push_back({block, offset});
      segment = 0;
    }
    const uint16_t n = NextBlockLength(schedule);
    offset += n;
    segment += n;
  }
  return entries;
}

std::vector<uint32_t> MakeRc4Entries(const std::vector<Entry>& entries) {
  std::vector<uint32_t> list;
  for (uint32_t e = Rc4Every; e < entries.size() && entries[e].Offset < Rc4Reach; e += Rc4Every) list.push_back(e);
  return list;
}

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(word >> (8 * k)));
}

/// KeystreamState's chain: x(0) = Check XOR Seed, x(p + 1) = StreamStep(x(p)
/// XOR Seed). Brent's search gives where its cycle starts and how long it is.
void FindCycle(int32_t start, int32_t seed, uint32_t& cycleStart, uint32_t& cycleLength) {
  const auto step = [seed](int32_t x) {
    KeystreamNext(x, seed);
    return x;
  };
  uint64_t power = 1, length = 1;
  int32_t tortoise = start, hare = step(start);
  while (tortoise != hare) {
    if (power == length) {
      tortoise = hare;
      power *= 2;
      length = 0;
    }
    hare = step(hare);
    ++length;
  }
  tortoise = hare = start;
  for (uint64_t k = 0; k < length; ++k) hare = step(hare);
  uint64_t first = 0;
  while (tortoise != hare) {
    tortoise = step(tortoise);
    hare = step(hare);
    ++first;
  }
  cycleStart = static_cast<uint32_t>(first);
  cycleLength = static_cast<uint32_t>(length);
}

/// One password's record.
std::vector<uint8_t> MakeRecord(const std::string& password, const std::vector<Entry>& entries,
                                const std::vector<uint32_t>& rc4Entries) {
  const Text text = MakeText(password);
  const uint32_t seed = SeedDigest(text), check = CheckDigest(text);
  std::vector<uint8_t> out;
  PutWord(out, seed);
  PutWord(out, check);

  const int32_t keystreamStart = static_cast<int32_t>(check ^ seed);
  uint32_t cycleStart = 0, cycleLength = 0;
  FindCycle(keystreamStart, static_cast<int32_t>(seed), cycleStart, cycleLength);
  const uint64_t end = uint64_t{cycleStart} + cycleLength;
  const auto checkpoints = static_cast<uint32_t>((end + KeystreamSpacing - 1) / KeystreamSpacing);
  PutWord(out, cycleStart);
  PutWord(out, cycleLength);
  PutWord(out, checkpoints);

  // The generator at each entry: the search over every block as long as the
  // schedule asks.
  ShuffleScratch* scratch = NewShuffleScratch();
  std::vector<uint16_t> table(BlockCapacity + 1);
  uint32_t generator = seed;
  int32_t schedule = BlockLengthStart;
  size_t next = 0;
  for (uint32_t block = 0; next < entries.size(); ++block) {
    if (block == entries[next].Block) {
      PutWord(out, generator);
      ++next;
      if (next == entries.size()) break;
    }
    const uint16_t n = NextBlockLength(schedule);
    FindPermutation(generator, n, table.data(), *scratch, true);
  }
  DeleteShuffleScratch(scratch);

  int32_t x = keystreamStart;
  for (uint64_t p = 0; p < uint64_t{checkpoints} * KeystreamSpacing; ++p) {
    if (p % KeystreamSpacing == 0) PutWord(out, static_cast<uint32_t>(x));
    KeystreamNext(x, static_cast<int32_t>(seed));
  }

  Rc4State rc4;
  {
    // The key schedule works on the program's one RC4 state.
    static std::mutex keying;
    const std::lock_guard<std::mutex> hold(keying);
    Rc4Setup(text);
    rc4 = Rc4;
  }
  std::vector<uint8_t> skipped(64 * KiB);
  int64_t at = 0;
  for (const uint32_t e : rc4Entries) {
    while (at < entries[e].Offset) {
      const auto piece = static_cast<size_t>(std::min<int64_t>(entries[e].Offset - at, 64 * KiB));
      Rc4Fill(rc4, skipped.data(), piece);
      at += static_cast<int64_t>(piece);
    }
    out.insert(out.end(), rc4.S.begin(), rc4.S.end());
    out.push_back(rc4.I);
    out.push_back(rc4.J);
  }
  return out;
}

int64_t Option(int argc, char** argv, const char* name, int64_t fallback) {
  const size_t length = std::strlen(name);
  for (int k = 2; k < argc; ++k)
    if (std::strncmp(argv[k], name, length) == 0) return std::atoll(argv[k] + length);
  return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
  for (int k = 2; k < argc; ++k)
    if (std::strcmp(argv[k], name) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [--threads=N] [--reach-mib=M] [--sizes-only]\n", argv[0]);
    return 2;
  }
  const int threads = static_cast<int>(std::max<int64_t>(1, Option(argc, argv, "--threads=", 10)));
  const int64_t reach = Option(argc, argv, "--reach-mib=", 4096) * MiB;
  const std::vector<Entry> entries = MakeEntries(reach);
  const std::vector<uint32_t> rc4Entries = MakeRc4Entries(entries);
  const std::vector<std::string> passwords = FieldPasswords();
  std::fprintf(stderr, "%zu entries to %.1f MiB, %zu with RC4 (to %.1f MiB), %zu passwords\n", entries.size(),
               double(entries.back().Offset) / double(MiB), rc4Entries.size(),
               rc4Entries.empty() ? 0.0 : double(entries[rc4Entries.back()].Offset) / double(MiB), passwords.size());
  if (Flag(argc, argv, "--sizes-only")) {
    const size_t perPassword = 4 * (PassTableRecordWords + entries.size()) + Rc4StateBytes * rc4Entries.size();
    std::printf("about %.2f MB (without the keystream checkpoints)\n", double(perPassword * passwords.size()) / 1e6);
    return 0;
  }

  std::vector<std::vector<uint8_t>> records(passwords.size());
  std::atomic<size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t p; (p = next.fetch_add(1)) < passwords.size();) {
        records[p] = MakeRecord(passwords[p], entries, rc4Entries);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "password '%s' done (%.0f s)\n", passwords[p].c_str(), seconds);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  std::vector<uint8_t> out;
  for (const uint32_t word :
       {PassTableMagic, PassTableVersion, static_cast<uint32_t>(entries.size()),
        static_cast<uint32_t>(rc4Entries.size()), static_cast<uint32_t>(passwords.size()), KeystreamSpacing})
    PutWord(out, word);
  for (const Entry& entry : entries) PutWord(out, entry.Block);
  for (const uint32_t e : rc4Entries) PutWord(out, e);
  for (const std::vector<uint8_t>& record : records) out.insert(out.end(), record.begin(), record.end());
  PassTable check;
  if (const char* problem = ReadPassTable(out.data(), out.size(), check)) {
    std::fprintf(stderr, "the table made does not read back: %s\n", problem);
    return 1;
  }
  FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "%s: %zu bytes\n", argv[1], out.size());
  return 0;
}
