/*
 * Feeds terminal byte sequences to a KeyDecoder and compares the keys it appends to a vector with
 * the codes the program should read. The table tests go through expect_all, which runs each case
 * through codes on a fresh decoder, so no state passes from one case to the next. The timing tests
 * drive feed and expire by hand. Time is an argument in milliseconds rather than a clock, so the
 * tests never sleep, and expire must be called before a waiting Escape can count.
 */
#include "host/terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace host::terminal {
namespace {

// The codes the program reads for `bytes` arriving at once, then time enough
// for a lone Escape to count.
std::vector<int> codes(std::string_view bytes, KeyForms forms = KeyForms::terminal) {
  KeyDecoder d(forms);
  std::vector<machine::Key> keys;
  // Where char is signed, a byte such as 0xC3 would be negative; the cast keeps it at 195.
  for (const char c : bytes)
    d.feed(static_cast<std::uint8_t>(c), 0, keys);
  // All bytes arrived at time 0, so this is the first moment at which a pending Escape is due.
  d.expire(KeyDecoder::escape_timeout_ms, keys);
  std::vector<int> out;
  // A key without a character has two codes, 0 and its scan code, so Up adds 0, 72. The flat list
  // doesn't show where one key ends and the next begins.
  for (const machine::Key& k : keys) {
    for (std::size_t i = 0; i < k.code_count(); ++i)
      out.push_back(k.code(i));
  }
  return out;
}

// The bytes are a string_view so that a case can hold NULs. A plain literal is measured up to its
// first NUL, so such cases need the sv suffix or an explicit length.
struct Case {
  const char* family;
  std::string_view bytes;
  std::vector<int> codes;
};

// EXPECT_EQ rather than ASSERT_EQ lets the remaining cases run after a failure; the family and the
// escaped bytes tell which one failed.
void expect_all(const std::vector<Case>& cases, KeyForms forms = KeyForms::terminal) {
  for (const Case& c : cases)
    EXPECT_EQ(codes(c.bytes, forms), c.codes)
        << c.family << ": " << testing::PrintToString(c.bytes);
}

TEST(TerminalKeyDecoder, KeysWithACharacterAreTheirCodes) {
  expect_all({
      {"Enter", "\r", {13}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as BS", "\x08", {8}},
      {"Tab", "\t", {9}},
      {"Ctrl-C, the break key", "\x03", {3}},
      {"Ctrl-J", "\n", {10}},
      {"Ctrl-Space, as the BIOS gives Ctrl-@", std::string_view("\0", 1), {0, 3}},
      {"printable ASCII", "9a Z~", {'9', 'a', ' ', 'Z', '~'}},
  });
}

TEST(TerminalKeyDecoder, BbsTerminalsKeyForms) {
  using namespace std::string_view_literals;
  // In these forms a NUL and the byte after it are one key: 0x85 gives 0, 133. The pair is
  // consumed even when it names no key, so the Escape after a NUL neither counts as 27 nor starts
  // a sequence.
  expect_all(
      {
          {"SyncTERM, ANSI-BBS", "\x1b[H\x1b[K\x1b[V\x1b[U", {0, 71, 0, 79, 0, 73, 0, 81}},
          {"SyncTERM F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
          {"F1-F5 as numbers", "\x1b[11~\x1b[12~\x1b[15~", {0, 59, 0, 60, 0, 63}},
          {"today's forms still", "\x1b[A\x1b[5~\x1b[F", {0, 72, 0, 73, 0, 79}},
          {"DoorWay arrows and F keys",
           "\0H\0P\0;\0D\0\x85"sv,
           {0, 72, 0, 80, 0, 59, 0, 68, 0, 133}},
          {"DoorWay Home End PgUp PgDn Ins Del",
           "\0G\0O\0I\0Q\0R\0S"sv,
           {0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}},
          {"DoorWay, a scan code no key has", "\0\x01\0\x4a"sv, {}},
          {"a NUL alone is Ctrl-@", "9\0"sv, {'9', 0, 3}},
          {"an Escape after a DoorWay NUL", "\0\x1b"sv, {}},
          {"bytes from 0x80 up are code page 437", "\x82\xdb\xb0\xff", {0x82, 0xdb, 0xb0, 0xff}},
          {"no UTF-8", "\xc3\xa9", {0xc3, 0xa9}},
          {"Enter, Escape, Ctrl-C", "\r\x1b\x03", {13, 27, 3}},
      },
      KeyForms::bbs);
}

TEST(TerminalKeyDecoder, TheBbsFormsAreReadOnlyForABbsTerminal) {
  using namespace std::string_view_literals;
  // The same bytes read as UTF-8 terminal input: NUL is Ctrl-@ by itself and the H after it a
  // letter, while 0x82 is a stray continuation byte and 0xDB a lead byte whose character never
  // completes.
  expect_all({
      {"ANSI-BBS End PgUp PgDn", "\x1b[K\x1b[V\x1b[U", {}},
      {"DoorWay", "\0H"sv, {0, 3, 'H'}},
      {"code page 437 bytes", "\x82\xdb", {}},
  });
}

TEST(TerminalKeyDecoder, XtermAndVteSequences) {
  // Modifiers are parsed but don't change the key: 1;5A gives the same 0, 72 as a plain A.
  expect_all({
      {"xterm", "\x1b[A\x1b[B\x1b[D\x1b[C", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"xterm application cursor", "\x1bOA\x1bOB\x1bOD\x1bOC", {0, 72, 0, 80, 0, 75, 0, 77}},
      {"xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"xterm", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"xterm F5-F8", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~", {0, 63, 0, 64, 0, 65, 0, 66}},
      {"xterm F9-F12", "\x1b[20~\x1b[21~\x1b[23~\x1b[24~", {0, 67, 0, 68, 0, 133, 0, 134}},
      {"xterm modifiers", "\x1b[1;5A\x1b[1;2B\x1b[1;3H\x1b[1;6F", {0, 72, 0, 80, 0, 71, 0, 79}},
      {"xterm modified F keys",
       "\x1b[1;2P\x1b[1;5S\x1b[15;2~\x1b[24;8~",
       {0, 59, 0, 62, 0, 63, 0, 134}},
      {"xterm modified editing keys", "\x1b[3;5~\x1b[2;3~\x1b[6;2~", {0, 83, 0, 82, 0, 81}},
      {"VTE", "\x1b[1;5D\x1b[1;5C\x1b[5;5~", {0, 75, 0, 77, 0, 73}},
      {"Shift-Tab", "\x1b[Z", {0, 15}},
  });
}

TEST(TerminalKeyDecoder, KonsoleRxvtTmuxAndLinuxConsoleSequences) {
  // Some forms differ by one byte: ESC [ A is Up, but ESC [ [ A is F1, so the second bracket must
  // not end the sequence. A doubled Escape before a known sequence adds no 27 of its own.
  expect_all({
      {"Konsole", "\x1bOH\x1bOF\x1bOP\x1b[1;2Q", {0, 71, 0, 79, 0, 59, 0, 60}},
      {"old Konsole, modifier after SS3", "\x1bO2P\x1bO5A", {0, 59, 0, 72}},
      {"rxvt Home End", "\x1b[7~\x1b[8~", {0, 71, 0, 79}},
      {"rxvt F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"rxvt Ctrl Shift Ctrl-Shift",
       "\x1b[2^\x1b[3$\x1b[5@\x1b[23$",
       {0, 82, 0, 83, 0, 73, 0, 133}},
      {"rxvt shifted arrows", "\x1b[a\x1b[b\x1b[c\x1b[d", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"rxvt controlled arrows", "\x1bOa\x1bOd", {0, 72, 0, 75}},
      {"rxvt Meta prefix", "\x1b\x1b[A\x1b\x1bOP", {0, 72, 0, 59}},
      {"tmux", "\x1b[1~\x1b[4~\x1bOA\x1b[15~", {0, 71, 0, 79, 0, 72, 0, 63}},
      {"Linux console F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
      {"Linux console",
       "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
       {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81}},
      {"Linux console F6, F10", "\x1b[17~\x1b[21~", {0, 64, 0, 68}},
  });
}

TEST(TerminalKeyDecoder, SequencesNoKeySendsAreDroppedWhole) {
  // The z after each sequence must be the only code left. It shows that the decoder swallowed
  // everything through the final byte, leaked none of it as typed characters and was ready for the
  // next key.
  expect_all({
      {"bracketed paste start", "\x1b[200~z", {'z'}},
      {"SGR mouse", "\x1b[<0;12;5Mz", {'z'}},
      {"device attributes reply", "\x1b[?62;22cz", {'z'}},
      {"modifyOtherKeys", "\x1b[27;5;13~z", {'z'}},
      {"kitty keyboard", "\x1b[13;5uz", {'z'}},
      {"rxvt F13", "\x1b[25~z", {'z'}},
      {"keypad begin", "\x1b[Ez", {'z'}},
      {"numbered final without a number", "\x1b[~z", {'z'}},
      {"a letter after a key number", "\x1b[5Az", {'z'}},
      {"Linux console past F5", "\x1b[[Zz", {'z'}},
      {"SS3 keypad", "\x1bOxz", {'z'}},
      {"intermediate byte", "\x1b[1 qz", {'z'}},
      {"huge parameter", "\x1b[99999999999999~z", {'z'}},
  });
}

TEST(TerminalKeyDecoder, AByteOutsideASequenceBreaksItOffAndCountsAlone) {
  // The interrupting byte is not lost with the sequence it breaks off: ESC [ 1 vanishes, but the 3
  // after it still arrives.
  expect_all({
      {"Ctrl-C inside CSI is still the break key", "\x1b[1\x03", {3}},
      {"Escape restarts a sequence", "\x1b[1\x1b[B", {0, 80}},
      {"Alt-x: Escape, then x", "\x1bx", {27, 'x'}},
      {"Escape then Backspace", "\x1b\x7f", {27, 8}},
      {"three Escapes", "\x1b\x1b\x1b", {27, 27, 27}},
      {"Escape Escape x", "\x1b\x1bx", {27, 27, 'x'}},
  });
}

TEST(TerminalKeyDecoder, LoneEscapeCountsOnlyOnceItsTimeIsUp) {
  KeyDecoder d;
  std::vector<machine::Key> keys;
  d.feed(0x1B, 1000, keys);
  EXPECT_EQ(d.deadline(), 1000 + KeyDecoder::escape_timeout_ms);
  // One millisecond short of the deadline nothing may come out, as the Escape could still begin a
  // sequence.
  d.expire(1000 + KeyDecoder::escape_timeout_ms - 1, keys);
  EXPECT_TRUE(keys.empty());
  d.expire(1000 + KeyDecoder::escape_timeout_ms, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].code(0), 27);
  EXPECT_EQ(d.deadline(), std::nullopt);
}

TEST(TerminalKeyDecoder, TheWaitRunsFromTheLatestByteOfASequence) {
  KeyDecoder d;
  std::vector<machine::Key> keys;
  const std::int64_t late = KeyDecoder::escape_timeout_ms - 1;
  d.feed(0x1B, 0, keys);
  d.feed('[', late, keys);
  // The Escape's own time is up here, but the bracket moved the deadline to late +
  // escape_timeout_ms, so the sequence survives and the A one millisecond before that completes it
  // as Up.
  d.expire(late + 1, keys);
  d.feed('A', 2 * late, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].code(1), 72);
}

TEST(TerminalKeyDecoder, AnUnfinishedSequenceIsDroppedWhenItsTimeIsUp) {
  KeyDecoder d;
  std::vector<machine::Key> keys;
  for (const char c : std::string_view("\x1b[1;5"))
    d.feed(static_cast<std::uint8_t>(c), 0, keys);
  d.expire(KeyDecoder::escape_timeout_ms, keys);
  // Had the prefix survived, this A would complete a modified Up and code 0 would be 0. The single
  // key also shows that the dropped Escape was not delivered as 27.
  d.feed('A', KeyDecoder::escape_timeout_ms, keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].code(0), 'A');
}

TEST(TerminalKeyDecoder, Utf8CharactersBecomeCodePage437Codes) {
  // C3 A9 decodes to U+00E9, which is 0x82 in code page 437. The house character gives 0x7F
  // itself, unlike the raw byte 0x7F, which is Backspace and gives 8.
  expect_all({
      {"e acute", "\xC3\xA9", {0x82}},
      {"pound", "\xC2\xA3", {0x9C}},
      {"sharp s", "\xC3\x9F", {0xE1}},
      {"dark shade", "\xE2\x96\x93", {0xB2}},
      {"no-break space", "\xC2\xA0", {0xFF}},
      {"mixed with ASCII", "a\xC3\xB1z", {'a', 0xA4, 'z'}},
      // The pictures of control codes, as the window types them.
      {"section sign and pilcrow", "\xC2\xA7\xC2\xB6", {0x15, 0x14}},
      {"smiley and house", "\xE2\x98\xBA\xE2\x8C\x82", {0x01, 0x7F}},
  });
}

TEST(TerminalKeyDecoder, CharactersCodePage437LacksAreDropped) {
  expect_all({
      {"euro sign", "\xE2\x82\xAC.", {'.'}},
      {"emoji", "\xF0\x9F\x98\x80.", {'.'}},
      // The pictures of control codes are not typed as them: a pasted heart
      // must not be Ctrl-C.
      {"heart, the picture of 3", "\xE2\x99\xA5.", {'.'}},
      {"inverse circle, the picture of Enter", "\xE2\x97\x99.", {'.'}},
  });
}

TEST(TerminalKeyDecoder, MalformedUtf8IsDropped) {
  // Overlong forms must not decode to their short value: E0 80 A1 would otherwise type an
  // exclamation mark. A byte that cuts a character short is read afresh, so the full stop after C3
  // and the Up sequence after E2 96 survive.
  expect_all({
      {"stray continuation", "\x80.", {'.'}},
      {"overlong NUL", "\xC0\x80.", {'.'}},
      {"overlong 3-byte", "\xE0\x80\xA1.", {'.'}},
      {"surrogate", "\xED\xA0\x80.", {'.'}},
      {"past Unicode", "\xF4\x90\x80\x80.", {'.'}},
      {"cut short by ASCII", "\xC3.", {'.'}},
      {"cut short by Escape", "\xE2\x96\x1b[A", {0, 72}},
  });
}

}  // namespace
}  // namespace host::terminal
