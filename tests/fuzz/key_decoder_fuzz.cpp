// Fuzz target: the key decoder fed arbitrary bytes in arbitrary reads, with
// the Esc delay running out between some of them. Checks what must hold for
// any input: no key without a byte taken for it, nothing held back once the
// delay has run out, bounded pending bytes, and a lone Esc that is still the
// Esc key after its delay. Reads outside the input are caught by the address
// sanitizer the target is built with.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/key_codes.h"
#include "platform/posix/key_decoder.h"

namespace {

// Longer than any sequence the decoder waits for.
constexpr size_t MostPending = 64;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "key decoder: %s\n", what);
  std::abort();
}

// Bytes fed and not taken: every key must have taken at least one more.
struct Feed {
  KeyDecoder Decoder;
  size_t Fed = 0;
  size_t TakenAtLastKey = 0;
};

size_t Taken(const Feed& feed) { return feed.Fed - feed.Decoder.Pending.size(); }

// Takes every input there is now; with `timedOut`, as after the Esc delay.
void TakeAll(Feed& feed, bool timedOut) {
  for (;;) {
    const DecodedInput in = TakeInput(feed.Decoder, timedOut);
    if (in.Kind == InputKind::None) break;
    if (Taken(feed) <= feed.TakenAtLastKey) Fail("an input without a byte of its own");
    feed.TakenAtLastKey = Taken(feed);
  }
  if (timedOut && !feed.Decoder.Pending.empty()) Fail("bytes held after the Esc delay");
  if (feed.Decoder.Pending.size() > MostPending) Fail("pending bytes grow without end");
}

void FeedBytes(Feed& feed, std::string_view bytes) {
  FeedKeyBytes(feed.Decoder, bytes);
  feed.Fed += bytes.size();
}

}  // namespace

// Input: one byte of settings, then pairs of a split byte and data: the low
// bits of a split byte give the next read's length, its top bit a timeout
// after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Feed feed;
  const uint8_t settings = data[0];
  feed.Decoder.Utf8 = (settings & 1) != 0;
  feed.Decoder.MetaSetsEighthBit = (settings & 2) != 0;
  feed.Decoder.ExpectingCursorReport = (settings & 4) != 0;
  feed.Decoder.ExpectingStyleReport = (settings & 8) != 0;
  feed.Decoder.LineFeedIsEnter = (settings & 16) != 0;
  if (settings & 32) {
    feed.Decoder.TerminalKeys = {{"\x1bOw", {0, EndScan}}, {"\x1b[1~", {0, HomeScan}}, {"\x1b[[A", {0, F1Scan}}};
  }
  size_t at = 1;
  while (at < size) {
    const uint8_t split = data[at++];
    const size_t length = std::min<size_t>(split & 0x3F, size - at);
    FeedBytes(feed, std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
    TakeAll(feed, false);
    if (split & 0x80) TakeAll(feed, true);
  }
  TakeAll(feed, true);

  // A lone Esc waits for its delay, then is the Esc key.
  FeedBytes(feed, "\x1b");
  if (TakeInput(feed.Decoder, false).Kind != InputKind::None) Fail("a lone Esc taken before its delay");
  const DecodedInput esc = TakeInput(feed.Decoder, true);
  if (esc.Kind != InputKind::Key || esc.Key.Code != 0x1B || esc.Key.Scan != EscScan) Fail("a lone Esc is no Esc");
  if (!feed.Decoder.Pending.empty()) Fail("a lone Esc left bytes behind");
  return 0;
}
