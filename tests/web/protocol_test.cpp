/*
 * Checks the byte messages between server and page from both ends. A ScreenEncoder turns a
 * Machine's state into messages, a PageScreen applies them, and the page is then compared with the
 * machine. The encoder answers with what differs from what it sent before, so most tests make one
 * update for the full screen and only then the change they are about. Other tests compare messages
 * with literal bytes, which pins the layout itself, and the last two feed malformed bytes to the
 * page's reader and to the server's parser.
 */
#include "host/web/protocol.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "web/page_screen.hpp"

namespace {

using host::web::Message;
using host::web::mode_number;
using host::web::ScreenEncoder;
using host::web::ToPage;
using std::chrono::milliseconds;
using web_test::PageScreen;

// The vector is new for each call, so a size check counts one update's messages alone. The call
// also moves the encoder on: what it returned counts as sent, even where a test drops the result.
std::vector<Message> update(ScreenEncoder& e, const machine::Machine& m, milliseconds t = {}) {
  std::vector<Message> out;
  e.update(m, t, out);
  return out;
}

// What the page takes in of `messages`; each must be one it can read.
void take(PageScreen& page, const std::vector<Message>& messages) {
  // Order matters, as a mode message comes before the contents for that mode. A message that fails
  // is reported and the rest are still applied.
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_TRUE(page.apply(messages[i])) << "message " << i << " of " << messages.size();
}

// Low byte first: 0xCF, 0x07 gives 207 + 7 * 256 = 1999. at() throws on a message that is too
// short instead of reading past its end.
unsigned u16(const Message& m, std::size_t i) {
  return m.at(i) | (unsigned{m.at(i + 1)} << 8);
}

// Compares just the part that belongs to the machine's current mode. The cursor must be on the
// screen, because one off the screen is sent as 0, 0 and would not match the machine's own
// numbers.
void expect_page_shows(const PageScreen& page, const machine::Machine& m) {
  if (m.mode == machine::VideoMode::vga) {
    ASSERT_EQ(page.mode, mode_number(machine::VideoMode::vga));
    EXPECT_EQ(0, std::memcmp(page.pixels.data(), m.vga.pixels().data(), page.pixels.size()));
    // The page's palette is flat, three bytes an entry: component 1 of entry 40 is at 3 * 40 + 1 =
    // 121.
    for (std::size_t i = 0; i < 256; ++i) {
      for (std::size_t c = 0; c < 3; ++c)
        ASSERT_EQ(page.palette[3 * i + c], m.vga.palette()[i][c]) << i;
    }
  } else {
    ASSERT_EQ(page.mode, mode_number(machine::VideoMode::text));
    EXPECT_EQ(0, std::memcmp(page.cells.data(), m.text.bytes().data(), page.cells.size()));
    EXPECT_EQ(page.cursor_row, m.cursor.row);
    EXPECT_EQ(page.cursor_column, m.cursor.column);
  }
}

TEST(WebEncoder, FirstUpdateSendsTheWholeScreenThenNothingUntilItChanges) {
  machine::Machine m;
  m.text.set_cell({3, 4}, 'A', 0x1E);
  m.cursor = {5, 6};
  ScreenEncoder e;
  const auto first = update(e, m, milliseconds(1234));
  // The mode, then the text. The text message has 7 bytes of header (type, cursor row and column,
  // four for the blink time), 4 for the run's first cell and count, and 2 for each cell: 4011 in
  // all.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (Message{1, 0}));
  // One run of all 2000 cells.
  EXPECT_EQ(first[1].size(), 7u + 4u + 4000u);
  PageScreen page;
  take(page, first);
  expect_page_shows(page, m);
  EXPECT_EQ(page.blink_ms, 1234u);
  // The time falls from 1234 back to 0 here, so this also shows that a new time alone sends
  // nothing.
  EXPECT_TRUE(update(e, m).empty());
}

TEST(WebEncoder, ChangedCellsTravelInRunsJoinedAcrossShortGaps) {
  struct Case {
    const char* what;
    std::vector<int> columns;               // changed on row 10
    std::vector<std::pair<int, int>> runs;  // first cell, count
  };
  // Runs count cells from 0 across the whole screen, while set_cell counts rows and columns from
  // 1: column 79 of row 10 is cell 720 + 78 = 798.
  const int row = 9 * 80;  // the first cell of row 10
  // A run costs 4 bytes plus 2 a cell. Columns 1 and 4 take 12 bytes as one run of four or as two
  // runs of one, and are joined; columns 1 and 5 would take 14 joined but 12 apart, and stay
  // apart.
  const std::vector<Case> cases = {
      {"one cell", {1}, {{row, 1}}},
      {"two apart by two", {1, 4}, {{row, 4}}},
      {"two apart by three", {1, 5}, {{row, 1}, {row + 4, 1}}},
      {"a run at the row's end", {79, 80}, {{row + 78, 2}}},
  };
  for (const Case& c : cases) {
    machine::Machine m;
    ScreenEncoder e;
    // Takes the full first screen out of the way; without it the changed cells would be lost in
    // one run of 2000.
    update(e, m);
    for (const int column : c.columns)
      m.text.set_cell({10, column}, 'x', 0x4F);
    const auto out = update(e, m);
    ASSERT_EQ(out.size(), 1u) << c.what;
    const Message& msg = out[0];
    ASSERT_EQ(msg[0], static_cast<std::uint8_t>(ToPage::text)) << c.what;
    std::vector<std::pair<int, int>> runs;
    // Each step passes a run's 4-byte header and its cells, so a wrong count shows up as wrong
    // runs or as a throw from u16.
    for (std::size_t p = 7; p < msg.size();) {
      const int first = u16(msg, p), count = u16(msg, p + 2);
      runs.emplace_back(first, count);
      p += 4 + 2 * static_cast<std::size_t>(count);
    }
    EXPECT_EQ(runs, c.runs) << c.what;
  }
}

TEST(WebEncoder, ACursorMoveAloneIsATextMessageWithNoCells) {
  machine::Machine m;
  ScreenEncoder e;
  update(e, m);
  // The last cell of the screen, still a valid place for the cursor.
  m.cursor = {25, 80};
  EXPECT_EQ(update(e, m), (std::vector<Message>{{2, 25, 80, 0, 0, 0, 0}}));
  // Off the screen the cursor shows nowhere.
  m.cursor = {26, 1};
  EXPECT_EQ(update(e, m), (std::vector<Message>{{2, 0, 0, 0, 0, 0, 0}}));
}

TEST(WebEncoder, APaletteFadeSendsOnlyThePaletteEntriesThatMoved) {
  machine::Machine m;
  m.set_mode(machine::VideoMode::vga);
  ScreenEncoder e;
  PageScreen page;
  take(page, update(e, m));
  expect_page_shows(page, m);
  // Port 0x3C8 picks the entry, and 0x3C9 takes its three components in turn, then moves to the
  // next entry: nine writes fill entries 40 to 42.
  m.port_write(0x3C8, 40);
  for (int i = 0; i < 3 * 3; ++i)
    m.port_write(0x3C9, static_cast<std::uint8_t>(10 + i));
  const auto out = update(e, m);
  ASSERT_EQ(out.size(), 1u);
  // The third byte is the number of entries less one, so 2 means three entries and a full palette
  // of 256 still fits in a byte.
  EXPECT_EQ(out[0], (Message{3, 40, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
  take(page, out);
  expect_page_shows(page, m);
}

TEST(WebEncoder, Mode19SendsTheRowsThatChanged) {
  machine::Machine m;
  m.set_mode(machine::VideoMode::vga);
  ScreenEncoder e;
  PageScreen page;
  take(page, update(e, m));
  // Row 3 of the 40 x 25 grid covers pixel rows 16 to 23.
  m.vga.draw_character(3, 5, 'A', 15);
  const auto out = update(e, m);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], static_cast<std::uint8_t>(ToPage::pixels));
  // Bounds, not exact rows, since a glyph may leave some of its eight rows unchanged. Here the
  // third byte is the plain count of rows, so first plus count is one past the last.
  EXPECT_GE(out[0][1], 16);
  EXPECT_LE(out[0][1] + out[0][2], 24);
  take(page, out);
  expect_page_shows(page, m);
}

TEST(WebEncoder, ThePageFollowsTheMachineThroughModeSwitches) {
  machine::Machine m;
  ScreenEncoder e;
  PageScreen page;
  m.text.set_cell({1, 1}, 'T', 0x17);
  take(page, update(e, m));
  m.set_mode(machine::VideoMode::vga);
  m.vga.draw_character(25, 40, '#', 200);
  auto out = update(e, m);
  EXPECT_EQ(out.front(), (Message{1, 19}));
  take(page, out);
  expect_page_shows(page, m);
  m.set_mode(machine::VideoMode::text);
  m.text.set_cell({25, 80}, 'E', 0x70);
  out = update(e, m);
  EXPECT_EQ(out.front(), (Message{1, 0}));
  take(page, out);
  expect_page_shows(page, m);
  // A page that called again starts from nothing.
  e.reset();
  PageScreen fresh;
  take(fresh, update(e, m));
  expect_page_shows(fresh, m);
}

TEST(WebEncoder, SpeakerAndBeepMessages) {
  const Message s = host::web::speaker_message(true, 9943, 123456789);
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(s[1], 1);
  EXPECT_EQ(u16(s, 2), 9943u);
  // Put together low byte first by shifts, so the check does not depend on this machine's byte
  // order. 123456789 is exact as a double.
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= std::uint64_t{s[4 + static_cast<std::size_t>(i)]} << (8 * i);
  EXPECT_EQ(std::bit_cast<double>(bits), 123456789.0);
  EXPECT_EQ(host::web::speaker_message(false, 0, 0)[1], 0);
  EXPECT_EQ(host::web::beep_message(milliseconds(200)), (Message{6, 200, 0}));
}

// What the page could not read changes nothing: a text message whose last
// run is bad leaves even its good runs and its cursor untaken.
TEST(WebPageScreen, AMessageThePageCannotReadChangesNothing) {
  machine::Machine m;
  m.text.set_cell({1, 1}, 'K', 0x1F);
  m.cursor = {2, 3};
  ScreenEncoder e;
  PageScreen page;
  take(page, update(e, m));
  // Cell 0, then cells 1999 and 2000: past the screen's end.
  const Message good_run_then_bad{2,   9,    9,    0,    0, 0, 0,   0,    0,   1,   0,
                                  'x', 0x4F, 0xCF, 0x07, 2, 0, 'y', 0x4F, 'z', 0x4F};
  Message rows_199_and_200{4, 199, 2};
  // The length is right for two rows of 320 pixels, so only the range can be refused: 199 + 2 goes
  // past 200 rows.
  rows_199_and_200.resize(3 + 2 * 320, 9);
  const std::vector<std::pair<const char*, Message>> cases = {
      {"nothing", {}},
      {"type 0", {0, 0}},
      {"type 7", {7, 0, 0}},
      {"a mode without its number", {1}},
      {"a mode with more", {1, 19, 0}},
      {"text shorter than its header", {2, 1, 1, 0, 0, 0}},
      {"a run of no cells", {2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a run's header cut short", {2, 1, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"a run longer than the message", {2, 1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 'x', 0x4F}},
      {"a run past the screen's end", good_run_then_bad},
      {"a palette past entry 255", {3, 255, 1, 1, 2, 3, 4, 5, 6}},
      {"a palette short of its entries", {3, 0, 1, 1, 2, 3}},
      {"pixels without their rows", {4, 0, 1, 9}},
      {"pixels past row 199", rows_199_and_200},
      {"a speaker switch cut short", {5, 1, 0, 0}},
      {"a beep with more", {6, 200, 0, 0}},
  };
  for (const auto& [what, bytes] : cases) {
    // A copy for each case, so that one wrongly accepted message cannot spoil the cases after it.
    PageScreen after = page;
    EXPECT_FALSE(after.apply(bytes)) << what;
    EXPECT_EQ(after.cells, page.cells) << what;
    EXPECT_EQ(after.palette, page.palette) << what;
    EXPECT_EQ(after.pixels, page.pixels) << what;
    EXPECT_EQ(std::make_pair(after.cursor_row, after.cursor_column), std::make_pair(2, 3)) << what;
    EXPECT_EQ(after.mode, page.mode) << what;
  }
}

TEST(WebPageMessages, OnlyTheThreeKindsAreRead) {
  using host::web::parse_page_message;
  struct Case {
    Message bytes;
    int kind;  // -1 refused, else the variant's index
  };
  // A key is its type, the number of codes, then the codes; a size is two 16-bit numbers, low byte
  // first: 0x20, 0x03 is 0x0320 = 800.
  const std::vector<Case> cases = {
      {{1, 1, '7'}, 0},
      {{1, 1, 0}, 0},
      {{1, 2, 0, 72}, 0},
      {{2}, 1},
      {{3, 0x20, 0x03, 0x58, 0x02}, 2},
      {{}, -1},
      {{0}, -1},
      {{4}, -1},
      {{0xFF, 1, 1}, -1},
      {{1}, -1},
      {{1, 0}, -1},
      {{1, 1}, -1},
      {{1, 1, 'a', 'b'}, -1},
      {{1, 2, 5, 72}, -1},   // a two-code key begins with 0
      {{1, 2, 0, 200}, -1},  // and its scan code is a key's
      {{1, 3, 0, 0, 0}, -1},
      {{2, 0}, -1},
      {{3, 1, 2, 3}, -1},
      {{3, 1, 2, 3, 4, 5}, -1},
      {{1, 1, 'a', 0, 0, 0, 0, 0, 0}, -1},  // over the size cap
  };
  for (const Case& c : cases) {
    const auto parsed = parse_page_message(c.bytes);
    if (c.kind < 0) {
      EXPECT_FALSE(parsed.has_value()) << testing::PrintToString(c.bytes);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(static_cast<int>(parsed->index()), c.kind);
  }
  // std::get throws if the message was read as another kind.
  const auto key = std::get<host::web::KeyMessage>(*parse_page_message(Message{1, 2, 0, 72}));
  ASSERT_EQ(key.key.code_count(), 2u);
  EXPECT_EQ(key.key.code(1), 72);
  const auto size =
      std::get<host::web::SizeMessage>(*parse_page_message(Message{3, 0x20, 0x03, 0x58, 0x02}));
  EXPECT_EQ(size.width, 800);
  EXPECT_EQ(size.height, 600);
  // What the tests' page sends is what the server reads.
  EXPECT_EQ(host::web::key_message(machine::Key::extended(machine::ScanCode::down)),
            (Message{1, 2, 0, 80}));
  EXPECT_EQ(host::web::size_message(800, 600), (Message{3, 0x20, 0x03, 0x58, 0x02}));
  EXPECT_EQ(host::web::break_message(), (Message{2}));
}

}  // namespace
