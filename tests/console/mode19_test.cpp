/*
 * Drives the console through its switch into the 320 by 200 graphics mode and back, then reads the
 * machine's own state to see what happened. The fixture joins a machine, a console writing to it
 * and a log that listens for mode switches and frames, so a test acts through the console and
 * checks pixels, palette, text position and log. The mode has to be set before text is drawn in
 * pixels, so the graphics tests begin with that call. The clock tests at the end leave the fixture
 * aside and give the machine a host that moves time on at each reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"

namespace console {
namespace {

using machine::Position;
using machine::Rgb;
using machine::VideoMode;

struct ModeSwitch {
  int requested, result;
  friend bool operator==(const ModeSwitch&, const ModeSwitch&) = default;
};

// Records the mode switches and the frames the machine reports.
struct ModeLog : machine::EventListener {
  std::vector<ModeSwitch> switches;
  // Holds the mode the machine is in at the moment a frame is reported, which shows whether a
  // picture was framed before or after a switch.
  std::vector<VideoMode> modes_at_frame;
  void on_event(const machine::Machine& m, const machine::Event& event) override {
    if (const auto* e = std::get_if<machine::VideoModeSet>(&event))
      switches.push_back({e->requested, e->result});
    if (std::holds_alternative<machine::Frame>(event))
      modes_at_frame.push_back(m.mode);
  }
};

class Mode19Test : public ::testing::Test {
 protected:
  // The members are built in the order log, machine, console, so all three exist when the log is
  // attached. They go in reverse order, so the log outlives the machine that reports to it.
  Mode19Test() { m.listen(log); }

  ModeLog log;
  machine::Machine m;
  Console con{m};

  // Every pixel of the screen outside the given rectangle is index 0.
  bool black_outside(int x0, int y0, int x1, int y1) const {
    // Both corners count as inside. Passing 0, 0, -1, -1 gives an empty rectangle, since no x is
    // both at least 0 and at most -1, and so the whole screen is checked.
    for (int y = 0; y < machine::vga_height; ++y) {
      for (int x = 0; x < machine::vga_width; ++x) {
        const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
        if (!inside && m.vga.pixel(x, y) != 0)
          return false;
      }
    }
    return true;
  }
  // The 8 x 8 cell at pixel x0, y0 shows `character` in `colour` on index 0.
  ::testing::AssertionResult glyph_at(int x0, int y0, std::uint8_t character,
                                      std::uint8_t colour) const {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // The highest bit of a font row is its leftmost pixel: a row of 0x80 lights x = 0 alone,
        // and 0x01 lights x = 7 alone.
        const bool set = (machine::font_8x8[character][static_cast<std::size_t>(y)] >> (7 - x)) & 1;
        if (m.vga.pixel(x0 + x, y0 + y) != (set ? colour : 0)) {
          return ::testing::AssertionFailure() << "pixel " << x0 + x << ", " << y0 + y;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(Mode19Test, SwitchIntoMode19ResetsTheConsole) {
  // Colours, position and text are all moved off their starting values first, so that the checks
  // after the switch can tell a reset from a state that was never touched.
  con.set_text_colour(26);
  con.set_background_colour(4);
  con.set_text_position(20, 70);
  con.output_text("text mode");
  // A switch that works returns 25 here; the refused one further down returns 0.
  EXPECT_EQ(con.set_video_mode(19), 25);
  EXPECT_EQ(m.mode, VideoMode::vga);
  EXPECT_TRUE(black_outside(0, 0, -1, -1));
  EXPECT_EQ(m.vga.palette(), machine::default_palette());
  EXPECT_EQ(m.console.text_colour, 15);
  EXPECT_EQ(m.console.background, 0);
  EXPECT_EQ(m.console.position, (Position{1, 1}));
  EXPECT_EQ(m.console.window_columns, 40);
  EXPECT_EQ(m.console.window_rows, 25);
  EXPECT_EQ(log.switches, (std::vector<ModeSwitch>{{19, 25}}));
}

// Text written in mode 19 from a position: the 8 x 8 cells it lands in, the
// pixels they cover (every other pixel stays index 0), and where the text
// position ends.
struct Glyph {
  int x, y;
  std::uint8_t character;
};
struct Pixels {
  int x0, y0, x1, y1;
};
struct PlacementCase {
  const char* name;
  Position start;
  std::int16_t colour;
  std::string text;
  // Only the cells worth checking glyph by glyph are listed; the rectangle below bounds the rest
  // of the text.
  std::vector<Glyph> glyphs;
  // Both corners are inclusive, so a single cell at the origin would be 0, 0, 7, 7.
  Pixels covered;
  Position end;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of a dump of its
// bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << c.name;
}

// A cell's corner is x = 8 * (column - 1), y = 8 * (row - 1), so row 2, column 3 starts at 16, 8.
// In the last case Y and Z are written at y = 192, but filling column 40 of row 25 scrolls the
// picture up by 8 pixels. They are therefore expected at y = 184, with the position at the start
// of the emptied row.
const PlacementCase placements[] = {
    {"RowTwoColumnThreeStartsAtPixelSixteenEight",
     {2, 3},
     200,
     "AB",
     {{16, 8, 'A'}, {24, 8, 'B'}},
     {16, 8, 31, 15},
     {2, 5}},
    {"TheFortyFirstCharacterIsTheFirstOfRowTwo",
     {1, 1},
     15,
     std::string(41, 'W'),
     {{312, 0, 'W'}, {0, 8, 'W'}},
     {0, 0, 319, 15},
     {2, 2}},
    {"LastCellOfTheBottomRowScrollsAtOnceFillingIndexZero",
     {25, 39},
     15,
     "YZ",
     {{304, 184, 'Y'}, {312, 184, 'Z'}},
     {304, 184, 319, 191},
     {25, 1}},
};

class TextPlacement : public Mode19Test, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(TextPlacement, CellsOfTheFortyColumnGrid) {
  const PlacementCase& c = GetParam();
  con.set_video_mode(19);
  con.set_text_colour(c.colour);
  con.set_text_position(static_cast<std::int16_t>(c.start.row),
                        static_cast<std::int16_t>(c.start.column));
  con.output_text(c.text);
  for (const Glyph& g : c.glyphs)
    EXPECT_TRUE(glyph_at(g.x, g.y, g.character, static_cast<std::uint8_t>(c.colour)))
        << g.character << " at " << g.x << ", " << g.y;
  EXPECT_TRUE(black_outside(c.covered.x0, c.covered.y0, c.covered.x1, c.covered.y1));
  EXPECT_EQ(m.console.position, c.end);
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores,
// which is why the cases are named without spaces.
INSTANTIATE_TEST_SUITE_P(Mode19, TextPlacement, ::testing::ValuesIn(placements),
                         [](const ::testing::TestParamInfo<PlacementCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(Mode19Test, ClearScreenMakesEveryPixelIndexZero) {
  con.set_video_mode(19);
  con.set_text_colour(77);
  // A thousand characters are 40 * 25, one for each cell of the grid.
  con.output_text(std::string(1000, '\xDB'));
  // The background is set to a colour other than 0 to show that clearing in this mode still fills
  // with index 0.
  con.set_background_colour(4);
  con.clear_screen();
  EXPECT_TRUE(black_outside(0, 0, -1, -1));
  EXPECT_EQ(m.console.position, (Position{1, 1}));
}

TEST_F(Mode19Test, TextColourIsAPaletteIndexAndItselfTheAttribute) {
  con.set_video_mode(19);
  // Values outside 0 to 255 all become 255, negative ones too. The result is not the low byte,
  // which for 300 would be 44.
  const std::pair<std::int16_t, std::int16_t> cases[] = {
      {0, 0}, {18, 18}, {200, 200}, {255, 255}, {256, 255}, {300, 255}, {-1, 255}};
  for (const auto& [colour, expected] : cases) {
    con.set_text_colour(colour);
    EXPECT_EQ(m.console.text_colour, expected) << colour;
    EXPECT_EQ(m.console.attribute, expected) << colour;
  }
  con.set_text_colour(300);
  con.set_text_position(1, 1);
  con.output_text("\xDB");
  EXPECT_EQ(m.vga.pixel(0, 0), 255);
}

TEST_F(Mode19Test, PositionsAreClampedOntoTheFortyColumnGrid) {
  con.set_video_mode(19);
  // Row and column are clamped separately: 12, 80 keeps its row and becomes 12, 40, while -3, 20
  // keeps its column and becomes 1, 20.
  const std::pair<Position, Position> cases[] = {
      {{26, 41}, {25, 40}}, {{0, 0}, {1, 1}}, {{12, 80}, {12, 40}}, {{-3, 20}, {1, 20}}};
  for (const auto& [asked, expected] : cases) {
    con.set_text_position(static_cast<std::int16_t>(asked.row),
                          static_cast<std::int16_t>(asked.column));
    EXPECT_EQ(m.console.position, expected) << asked.row << "," << asked.column;
  }
}

TEST_F(Mode19Test, SwitchBackRestoresTheTextModeAndItsSixteenColours) {
  con.set_video_mode(19);
  con.set_text_position(9, 9);
  con.output_text("x");
  // Port 0x3C8 selects the palette entry, and three writes to 0x3C9 then give its red, green and
  // blue. Entry 2 is changed so that the switch back has something to restore.
  con.port_write(0x3C8, 2);
  for (const std::uint16_t level : {0, 62, 0})
    con.port_write(0x3C9, level);
  EXPECT_EQ(m.vga.palette()[2], (Rgb{0, 62, 0}));
  // Drawn after the palette write's frame: the switch frames it.
  con.output_text("y");
  // Frames reported so far are dropped, leaving only those the switch itself causes.
  log.modes_at_frame.clear();

  EXPECT_EQ(con.set_video_mode(-1), 25);
  EXPECT_EQ(m.mode, VideoMode::text);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(m.text.character({r, c}), ' ');
      ASSERT_EQ(m.text.attribute({r, c}), 0x07);
    }
  }
  for (std::size_t i = 0; i < 16; ++i)
    EXPECT_EQ(m.vga.palette()[i], machine::text_colours[i]) << i;
  EXPECT_EQ(m.console.text_colour, 7);
  EXPECT_EQ(m.console.background, 0);
  EXPECT_EQ(m.console.position, (Position{1, 1}));
  EXPECT_EQ(m.cursor, (Position{1, 1}));
  EXPECT_EQ(m.console.window_columns, 80);
  // The last picture of mode 19 was framed before it went.
  EXPECT_EQ(log.modes_at_frame, (std::vector<VideoMode>{VideoMode::vga}));
  EXPECT_EQ(log.switches, (std::vector<ModeSwitch>{{19, 25}, {-1, 25}}));

  // The clamp follows the mode: the limits are 25 rows and 80 columns again, not 40.
  con.set_text_position(30, 90);
  EXPECT_EQ(m.console.position, (Position{25, 80}));
}

TEST_F(Mode19Test, WithoutMode19TheSwitchFailsAndChangesNothing) {
  m.vga_available = false;
  con.set_text_colour(12);
  con.set_background_colour(1);
  con.set_text_position(5, 6);
  con.output_text("kept");
  // This is a copy, because the bytes seen through the machine would change along with the screen
  // and the comparison would prove nothing.
  const std::vector<std::uint8_t> screen(m.text.bytes().begin(), m.text.bytes().end());

  EXPECT_EQ(con.set_video_mode(19), 0);
  EXPECT_EQ(m.mode, VideoMode::text);
  EXPECT_TRUE(std::equal(screen.begin(), screen.end(), m.text.bytes().begin()));
  EXPECT_EQ(m.console.text_colour, 12);
  EXPECT_EQ(m.console.background, 1);
  // The background sits in the high four bits and the text colour in the low four: 1 and 12 give
  // 0x1C.
  EXPECT_EQ(m.console.attribute, 0x1C);
  EXPECT_EQ(m.console.position, (Position{5, 10}));
  EXPECT_EQ(m.console.window_columns, 80);
  // A refused switch is reported as well, with 0 as its result.
  EXPECT_EQ(log.switches, (std::vector<ModeSwitch>{{19, 0}}));
}

TEST_F(Mode19Test, PortWriteSendsTheLowByte) {
  con.set_video_mode(19);
  // Only 0x05 of 0x0105 reaches the port, so entry 5 is selected; likewise 0xFF20 arrives as 0x20.
  con.port_write(0x3C8, 0x0105);
  for (const std::uint16_t value : {0x0110, 0xFF20, 0x0030})
    con.port_write(0x3C9, value);
  EXPECT_EQ(m.vga.palette()[5], (Rgb{0x10, 0x20, 0x30}));
  con.port_write(0x61, 0x1234);
  EXPECT_EQ(con.port_read(0x61), 0x34);
}

// A host whose clock moves one tick at every reading, and which can end the
// program at one.
struct TickingHost : machine::Host {
  int reads = 0;
  int end_at_read = 0;
  void clock_read(machine::Machine& m) override {
    m.clock.advance();
    // The count is raised before it is compared, so it is at least 1 here and the default of 0
    // lets the program run on.
    if (++reads == end_at_read)
      m.request_end({machine::EndReason::break_key, machine::break_status});
  }
};

TEST(MillisecondClock, ReadsTheTimeOfDaySinceStartUp) {
  TickingHost host;
  machine::Machine m(host);
  m.clock.set(2, 1000);
  Console con(m);
  std::vector<std::int32_t> readings;
  // A tick is about 54.9 ms, so the steps between readings alternate between 60 and 50 ms once
  // they are shown in tens of milliseconds.
  for (int i = 0; i < 3; ++i)
    readings.push_back(con.millisecond_clock());
  // One, two and three ticks after start-up, in whole hundredths.
  EXPECT_EQ(readings, (std::vector<std::int32_t>{60, 110, 170}));
}

TEST(MillisecondClock, AHostCanEndTheProgramAtAReading) {
  TickingHost host;
  host.end_at_read = 3;
  machine::Machine m(host);
  Console con(m);
  con.millisecond_clock();
  con.millisecond_clock();
  // The end requested inside the host's callback comes out of the reading as an exception, so FAIL
  // is reached only if the call returns a time.
  try {
    con.millisecond_clock();
    FAIL() << "the reading was handed to the program";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.end, (machine::ProgramEnd{machine::EndReason::break_key, 130}));
  }
}

}  // namespace
}  // namespace console
