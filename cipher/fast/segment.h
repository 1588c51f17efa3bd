#pragma once
// A pass cut into segments: runs of whole blocks of the fixed schedule, cut
// where the table of the pass's states has an entry (and every MiB or so
// past its end), each of which can be worked on alone once the states at its
// start are known: the generator's, KeystreamState and RC4.

#include <cstdint>

#include "cipher/block_schedule.h"
#include "cipher/fast/pass_table.h"
#include "cipher/fast/shuffle_engine.h"
#include "cipher/keystream.h"

/// The cipher states a segment starts from or ends at.
struct PassStates {
  uint32_t Generator = 0;
  int32_t Keystream = 0;
  Rc4State Rc4{};
};

bool SameStates(const PassStates& a, const PassStates& b);

/// Segments past the table's entries: cut at the first block boundary at or
/// past this many bytes.
constexpr int64_t ChainedSegmentBytes = int64_t{1} << 20;

/// Bytes a segment holds at most; a segment is cut before a block that would
/// take it further.
constexpr int64_t SegmentCapacity = ChainedSegmentBytes + 2 * BlockCapacity;

/// One segment of a pass.
struct SegmentPlan {
  int64_t Number = 0;    // 0 for the pass's first
  int64_t Offset = 0;    // the pass position of its first byte
  int64_t Bytes = 0;     // bytes it covers, its last block cut at the end of the pass's bytes
  int32_t Schedule = 0;  // BlockLengthState before its first block
  uint32_t Blocks = 0;   // loop iterations of the pass it holds
  int64_t Entry = -1;    // the table entry it starts at, if any
};

/// Cuts a pass over `Length` bytes into segments, one after the other.
struct PassPlanner {
  int64_t Length = 0;
  const PassTable* Table = nullptr;  // entries to cut at; nullptr: none
  int64_t Offset = 0;
  int32_t Schedule = 0;
  uint64_t Block = 0;
  int64_t Number = 0;
  uint32_t NextEntry = 0;
  bool CutShort = false;  // a block got fewer bytes than it asked for
  bool Done = false;
};

/// A planner for a pass over `length` bytes from the schedule state
/// `schedule`, cutting at the entries of `table` (may be nullptr).
PassPlanner StartPlanner(int64_t length, int32_t schedule, const PassTable* table);

/// The next segment into `plan`; false once the pass's last loop iteration
/// (the one whose read finds the end) has been planned. The planner's
/// Schedule is then the pass's final BlockLengthState.
bool PlanSegment(PassPlanner& planner, SegmentPlan& plan);

/// A worker's work areas for segments (about 120 KiB).
struct SegmentScratch {
  ShuffleScratch* Shuffle = nullptr;
  uint16_t Table[BlockCapacity + 1];
  uint8_t Block[BlockCapacity];
};

/// Work areas, or nullptr when the memory is refused.
SegmentScratch* NewSegmentScratch();
void DeleteSegmentScratch(SegmentScratch* scratch);

/// The shuffle of the segment's blocks, in place in `data` (its Bytes
/// bytes): for encryption the gather, for decryption the scatter. Advances
/// `generator` from the segment's start to its end.
void ShuffleSegment(const SegmentPlan& plan, uint8_t* data, bool encrypting, uint32_t& generator,
                    SegmentScratch& scratch, bool vectors);

/// Where a segment's KeystreamState chain may be split: the password's
/// record in the table (nullptr: nowhere) and the seed digest.
struct KeystreamSource {
  uint32_t Seed = 0;
  const PassTable* Table = nullptr;
  const PasswordStates* Password = nullptr;
  bool Vectors = true;  // the processor's 256-bit vector instructions allowed
  bool Fault = false;   // a test's wrong state at the segment's second lane
};

/// XORs KeystreamState's low bytes of pass positions [offset, offset +
/// count) into `data`, from `state` (KeystreamState before byte `offset`),
/// which it advances to the end. With the table, the chain is walked as
/// several lanes side by side, each from a checkpoint of the table, and each
/// lane's start confirmed by the end of the lane before it; a lane that
/// started wrong is undone and walked again from there (the result true).
bool XorKeystream(uint8_t* data, int64_t offset, int64_t count, int32_t& state, const KeystreamSource& source);

/// XORs the next `count` RC4 bytes of `rc4` into `data`, advancing it.
void XorRc4(Rc4State& rc4, uint8_t* data, int64_t count);

/// A segment's two parts in their order, `part(rc4)` doing each and false
/// to stop: encryption does the stream part (rc4 false), then adds RC4;
/// decryption takes RC4 off first, then does the stream part. Each part
/// needs only its own states, so a worker can wait for each apart.
template <class Part>
bool InDirectionOrder(bool encrypting, Part part) {
  return part(!encrypting) && part(encrypting);
}

/// The stream part of a segment in place, from states.Generator and
/// states.Keystream (advanced to its end): encryption shuffles, then adds
/// the keystream's 32-bit half, decryption takes it off, then unshuffles.
/// True when a lane of the keystream's chain was walked again.
bool StreamPart(const SegmentPlan& plan, uint8_t* data, bool encrypting, const KeystreamSource& keystream,
                PassStates& states, SegmentScratch& scratch, bool vectors);

/// A whole segment in place from `states` (advanced to its end), its parts
/// in InDirectionOrder. True when a lane of the keystream's chain was walked
/// again.
bool TransformSegment(const SegmentPlan& plan, uint8_t* data, bool encrypting, const KeystreamSource& keystream,
                      PassStates& states, SegmentScratch& scratch, bool vectors);
