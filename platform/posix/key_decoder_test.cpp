// The key decoder against the byte sequences real terminals send.
#include "platform/posix/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/key_codes.h"

// Stays outside the unnamed namespace: std::vector's comparison and GoogleTest's EXPECT_EQ find it
// by argument-dependent lookup, which would miss it in there.
bool operator==(const KeyPress& a, const KeyPress& b) { return a.Code == b.Code && a.Scan == b.Scan; }

// GoogleTest calls this to describe keys in a failure. The casts matter: a uint8_t sent to a
// stream comes out as a character, not a number.
void PrintTo(const KeyPress& key, std::ostream* out) {
  *out << "{" << int(key.Code) << ", " << int(key.Scan) << "}";
}

namespace {

using Keys = std::vector<KeyPress>;

constexpr KeyPress Ext(uint8_t scan) { return {0, scan}; }
// `n` runs from 1 to 10 and relies on consecutive scan codes, as the decoder does: F(7) is F1Scan
// + 6.
constexpr KeyPress F(int n) { return {0, static_cast<uint8_t>(F1Scan + n - 1)}; }
constexpr KeyPress EscKey{0x1B, EscScan};
constexpr KeyPress EnterKey{'\r', EnterScan};

// Every key the decoder gives for `bytes`, with a timeout at the end.
Keys DecodeAtOnce(KeyDecoder decoder, std::string_view bytes) {
  Keys keys;
  FeedKeyBytes(decoder, bytes);
  // The first pass takes what is complete without waiting; the second stands for the elapsed Esc
  // delay and settles a remainder such as a lone Esc.
  for (bool timedOut : {false, true}) {
    // A report ends this loop just as None does and is not recorded, so inputs that produce
    // reports need their own checks.
    for (DecodedInput in; (in = TakeInput(decoder, timedOut)).Kind == InputKind::Key;) keys.push_back(in.Key);
  }
  EXPECT_EQ(decoder.Pending, "") << "bytes left behind";
  return keys;
}

// The same with the bytes arriving one read at a time.
Keys DecodeByteByByte(KeyDecoder decoder, std::string_view bytes) {
  Keys keys;
  // Asking after each byte makes every prefix of a sequence pass through the decoder: for ESC [ A
  // the first two calls must give None and the third Up. The timeout comes only after the last
  // byte, since an earlier one would turn ESC [ into Alt+[.
  for (const char c : bytes) {
    FeedKeyBytes(decoder, std::string_view(&c, 1));
    for (DecodedInput in; (in = TakeInput(decoder, false)).Kind == InputKind::Key;) keys.push_back(in.Key);
  }
  for (DecodedInput in; (in = TakeInput(decoder, true)).Kind == InputKind::Key;) keys.push_back(in.Key);
  return keys;
}

struct DecoderCase {
  const char* Name;
  // Built from a literal through strlen, so a zero byte would cut the case short.
  std::string_view Bytes;
  Keys Expected;
};

// Both helpers take the decoder by value, so each run starts with the same settings and no pending
// bytes or CR state from the case before.
void CheckCases(const KeyDecoder& decoder, const std::vector<DecoderCase>& cases) {
  for (const DecoderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodeAtOnce(decoder, c.Bytes), c.Expected);
    EXPECT_EQ(DecodeByteByByte(decoder, c.Bytes), c.Expected) << "split reads";
  }
}

// A modifier parameter is one more than its bits: in ESC [ 1;5A, 5 - 1 = 4 is Ctrl, giving 8Dh for
// Up. ESC [ 1;2R names row 1 with no report asked for, so it is read as Shift+F3, 56h.
TEST(KeyDecoder, TerminalSequences) {
  CheckCases(
      KeyDecoder{},
      {
          {"xterm arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(UpScan), Ext(DownScan), Ext(RightScan), Ext(LeftScan)}},
          {"arrows in keypad mode", "\x1bOA\x1bOD", {Ext(UpScan), Ext(LeftScan)}},
          {"xterm Home End", "\x1b[H\x1b[F\x1bOH\x1bOF", {Ext(HomeScan), Ext(EndScan), Ext(HomeScan), Ext(EndScan)}},
          {"tmux Home End", "\x1b[1~\x1b[4~", {Ext(HomeScan), Ext(EndScan)}},
          {"rxvt Home End", "\x1b[7~\x1b[8~", {Ext(HomeScan), Ext(EndScan)}},
          {"editing keys",
           "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
           {Ext(InsertScan), Ext(DeleteScan), Ext(PageUpScan), Ext(PageDownScan)}},
          {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {F(1), F(2), F(3), F(4)}},
          {"F5-F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {F(5), F(6), F(7), F(8), F(9), F(10)}},
          {"rxvt F1 F4", "\x1b[11~\x1b[14~", {F(1), F(4)}},
          {"Linux console F1 F5", "\x1b[[A\x1b[[E", {F(1), F(5)}},
          // Modified keys give the PC's own codes: Ctrl+F7 and Ctrl+F8 are 64h and
          // 65h, Ctrl+Up 8Dh; Shift leaves the editing and cursor keys as they are.
          {"xterm modifiers",
           "\x1b[1;5A\x1b[1;2P\x1b[3;5~\x1b[15;2~\x1b[1;2R\x1b[18;5~\x1b[19;5~\x1b[1;3H\x1b[1;2D",
           {Ext(0x8D), Ext(0x54), Ext(0x93), Ext(0x58), Ext(0x56), Ext(0x64), Ext(0x65), Ext(0x97), Ext(LeftScan)}},
          {"Ctrl+Alt counts as Alt", "\x1b[1;7C\x1b[21;7~", {Ext(0x9D), Ext(0x71)}},
          {"old xterm modifier", "\x1bO5D", {Ext(0x73)}},
          {"rxvt modifiers",
           "\x1b[2^\x1b[3$\x1bOa\x1b[d\x1b[5@",
           {Ext(0x92), Ext(DeleteScan), Ext(0x8D), Ext(LeftScan), Ext(0x84)}},
      });
}

// C3h A9h combines to (3 << 6) | 29h = E9h, which code page 437 holds at 82h. E2h 82h ACh gives
// 20ACh, which has no byte there, so all three bytes go and only the "1" remains.
TEST(KeyDecoder, PlainBytes) {
  CheckCases(KeyDecoder{},
             {
                 {"Enter Tab", "\r\t", {EnterKey, {0x09, TabScan}}},
                 {"both Backspaces", "\x7f\x08", {{0x08, BackspaceScan}, {0x08, BackspaceScan}}},
                 {"Ctrl keys arrive as bytes",
                  "\x19\x03\x1c\x1a\x13\x11",
                  {{0x19, 0x15}, {0x03, 0x2E}, {0x1C, 0x2B}, {0x1A, 0x2C}, {0x13, 0x1F}, {0x11, 0x10}}},
                 {"characters", "5xE", {{'5', 0x06}, {'x', 0x2D}, {'E', 0x12}}},
                 {"UTF-8 into code page 437", "\xc3\xa9\xe2\x88\x9a", {{0x82, 0}, {0xFB, 0}}},
                 {"UTF-8 outside the code page",
                  "\xe2\x82\xac"
                  "1",
                  {{'1', 0x02}}},
             });
}

// A trailing key in a case proves that exactly the unwanted bytes were dropped. In ESC [ 1 03h the
// control byte cannot end the sequence, so three bytes are swallowed and 03h is still decoded as a
// key.
TEST(KeyDecoder, EscAndWhatIsNoKey) {
  CheckCases(KeyDecoder{}, {
                               {"lone Esc", "\x1b", {EscKey}},
                               {"Esc before a control byte", "\x1b\x19", {EscKey, {0x19, 0x15}}},
                               {"Esc before a sequence", "\x1b\x1b[A", {EscKey, Ext(UpScan)}},
                               {"unknown sequences swallowed whole",
                                "\x1b[?1;2c\x1b[24~\x1b[200~\x1bOE\x1b[1;5E"
                                "7",
                                {{'7', 0x08}}},
                               {"sequence broken off by a control byte", "\x1b[1\x03", {{0x03, 0x2E}}},
                               {"half-read sequence dropped on the timeout", "\x1b[1;", {}},
                               {"a stale cursor report is no F3", "\x1b[24;1R", {}},
                           });
}

// Alt with a key: Esc and the key's byte (or the byte with its eighth bit
// set) give 0 and the PC's Alt scan code.
TEST(KeyDecoder, AltKeys) {
  // Literals are split wherever a hex digit follows an escape, because "\x1be" would be read as
  // one number. Under UTF-8, B1h starts no character and is Alt+1 at once, while E5h could start
  // one and becomes Alt+E only on the timeout or before a byte that does not continue it.
  CheckCases(KeyDecoder{}, {
                               {"letters either case",
                                "\x1b"
                                "e\x1b"
                                "D\x1bq\x1bM",
                                {Ext(0x12), Ext(0x20), Ext(0x10), Ext(0x32)}},
                               {"top row",
                                "\x1b"
                                "1\x1b"
                                "0\x1b-\x1b=\x1b!",
                                {Ext(0x78), Ext(0x81), Ext(0x82), Ext(0x83), Ext(0x78)}},
                               {"punctuation", "\x1b;\x1b,\x1b/\x1b`", {Ext(0x27), Ext(0x33), Ext(0x35), Ext(0x29)}},
                               {"Alt+Space still types a blank", "\x1b ", {{' ', 0x39}}},
                               {"Alt+Backspace Alt+Enter", "\x1b\x7f\x1b\r", {Ext(BackspaceScan), Ext(EnterScan)}},
                               {"Alt with the keys that begin sequences", "\x1b[", {Ext(0x1A)}},
                               {"Alt+O", "\x1bO", {Ext(0x18)}},
                               {"Alt+P", "\x1bP", {Ext(0x19)}},
                               {"UTF-8 terminal, meta sets the eighth bit",
                                "\xb1"
                                "5\xe5",
                                {Ext(0x78), {'5', 0x06}, Ext(0x12)}},
                               {"a meta byte where a character was due", "\xe5x", {Ext(0x12), {'x', 0x2D}}},
                           });
  KeyDecoder meta;
  // The decoder strips the eighth bit at once only with UTF-8 off and the meta flag on; E5h then
  // becomes 65h, "e", without waiting.
  meta.Utf8 = false;
  meta.MetaSetsEighthBit = true;
  CheckCases(meta, {{"single-byte terminal, meta sets the eighth bit",
                     "\xe5\xc4\xb1\xa0",
                     {Ext(0x12), Ext(0x20), Ext(0x78), {' ', 0x39}}}});
}

TEST(KeyDecoder, CursorStyleReportWhenAsked) {
  KeyDecoder decoder;
  // Without this flag ESC P is Alt+P and the rest would be decoded as typed keys.
  decoder.ExpectingStyleReport = true;
  struct Case {
    std::string_view Bytes;
    int Style;
  };
  // Only a body that starts with "1$r" and ends with " q" yields a number; the last two cases each
  // miss one of these and must still report, with -1.
  for (const Case c : {Case{"\x1bP1$r6 q\x1b\\", 6}, Case{"\x1bP1$r0 q\x1b\\", 0}, Case{"\x1bP0$r\x1b\\", -1},
                       Case{"\x1bP1$r2m\x1b\\", -1}}) {
    KeyDecoder d = decoder;
    // The extra "7" shows that the report consumes its terminator and nothing beyond it.
    FeedKeyBytes(d, std::string(c.Bytes) + "7");
    const DecodedInput report = TakeInput(d, false);
    EXPECT_EQ(report.Kind, InputKind::StyleReport) << c.Bytes;
    EXPECT_EQ(report.Style, c.Style) << c.Bytes;
    EXPECT_EQ(TakeInput(d, false).Key, (KeyPress{'7', 0x08})) << c.Bytes;
  }
  // CheckCases fits here because an unfinished string yields no report, only silence after the
  // timeout.
  CheckCases(decoder, {{"cut short: dropped whole", "\x1bP1$r2", {}}});
}

TEST(KeyDecoder, HalfReadSequenceLeaksNothingIntoLaterKeys) {
  KeyDecoder decoder;
  FeedKeyBytes(decoder, "\x1b[1");
  EXPECT_EQ(TakeInput(decoder, false).Kind, InputKind::None) << "waits for the rest";
  // None comes back here as well, but this call must also empty the pending bytes. Had ESC [ 1
  // stayed, the "5~" fed next would complete ESC [ 15~, which is F5.
  EXPECT_EQ(TakeInput(decoder, true).Kind, InputKind::None);
  FeedKeyBytes(decoder, "5~");
  const DecodedInput in = TakeInput(decoder, false);
  ASSERT_EQ(in.Kind, InputKind::Key);
  EXPECT_EQ(in.Key, (KeyPress{'5', 0x06}));
}

TEST(KeyDecoder, TheTerminalsOwnSequencesComeFirst) {
  KeyDecoder decoder;
  // Each entry overrides another reading: ESC O w would be keypad 7, ESC [ 1~ Home, and ESC x y
  // Alt+X followed by "y". The last also makes a bare ESC x wait for the timeout before it counts
  // as Alt+X.
  decoder.TerminalKeys = {{"\x1bOw", Ext(EndScan)}, {"\x1b[1~", Ext(EndScan)}, {"\x1bxy", F(10)}};
  CheckCases(decoder, {
                          {"unknown to the grammar", "\x1bOw", {Ext(EndScan)}},
                          {"differs from the grammar", "\x1b[1~", {Ext(EndScan)}},
                          {"waits while the bytes begin one", "\x1bxy", {F(10)}},
                          {"the rest as usual", "\x1b[A\x1bx", {Ext(UpScan), Ext(0x2D)}},
                      });
}

TEST(KeyDecoder, CursorReportWhenAskedKeepsKeysAround) {
  KeyDecoder decoder;
  // The same bytes give Shift+F3 when this flag is off.
  decoder.ExpectingCursorReport = true;
  FeedKeyBytes(decoder, "a\x1b[1;2Rb");
  EXPECT_EQ(TakeInput(decoder, false).Key, (KeyPress{'a', 0x1E}));
  const DecodedInput report = TakeInput(decoder, false);
  EXPECT_EQ(report.Kind, InputKind::CursorReport);
  EXPECT_EQ(report.Row, 1);
  EXPECT_EQ(report.Column, 2);
  EXPECT_EQ(TakeInput(decoder, false).Key, (KeyPress{'b', 0x30}));
}

TEST(KeyDecoder, KeysFromAFile) {
  KeyDecoder file;
  file.LineFeedIsEnter = true;
  // CR gives Enter and leaves a mark in the decoder, so the LF after it is swallowed even when it
  // arrives in a later read; the LF after "e" has no CR before it and is an Enter itself.
  CheckCases(file, {{"line ends", "e\n1\r\n", {{'e', 0x12}, EnterKey, {'1', 0x02}, EnterKey}}});
  CheckCases(KeyDecoder{}, {{"Ctrl+J on a terminal", "\n", {{'\n', EnterScan}}}});
  KeyDecoder latin;
  latin.Utf8 = false;
  // With both UTF-8 and the meta flag off, a high byte passes through unchanged, with scan code 0.
  CheckCases(latin, {{"bytes of a single-byte terminal", "\xe9", {{0xE9, 0}}}});
}

}  // namespace
