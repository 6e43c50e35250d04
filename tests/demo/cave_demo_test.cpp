/*
 * Plays a scripted session of the demo without a display and checks the trace of events it leaves:
 * screens at key waits, mode switches, palette writes, frames and speaker changes. Most tests
 * share one recorded run and read it without changing it, finding their place by searching for an
 * event or by counting palette writes. One table of scenes supplies the expected colours, captions
 * and waits, so its order has to match the order in which the demo plays them. Two tests need
 * other conditions and run the demo themselves: one without a VGA, and one with a host that types
 * while the pictures are showing.
 */
#include "demo/cave_demo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/clocks.hpp"
#include "machine/vga.hpp"
#include "support/headless_run.hpp"

namespace {

using support::Picture;
using support::repeat;
using support::Screen;
using Rgb = std::array<std::uint8_t, 3>;

// Title, banner, menu choice 2, credits; the demo's intro and closing pages;
// banner, 9, credits.
constexpr std::string_view demo_keys = "\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r";

// The run is made on the first call and kept for later ones, so the tests share one trace. If it
// throws, nothing is kept and the next caller tries again.
const support::Run& demo_run() {
  static const support::Run run = support::run_headless(demo_keys);
  return run;
}

// Throws when the event is missing, so callers can use the result as an index without checking it.
std::size_t index_of_first(const support::Run& run, std::string_view event) {
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    if (run.events[i].at("event") == event)
      return i;
  }
  throw std::runtime_error("no such event in the trace");
}

// The screen at the last key wait before the first switch to mode 19.
Screen intro_screen(const support::Run& run) {
  const std::size_t switch_at = index_of_first(run, "video_mode");
  // The test reads the index before lowering it, so the body sees switch_at - 1 down to 0 and the
  // unsigned counter can't wrap inside the loop.
  for (std::size_t i = switch_at; i-- > 0;) {
    if (run.events[i].at("event") == "key_wait")
      return Screen::from(run.events[i]);
  }
  throw std::runtime_error("no key wait before the mode switch");
}

// The screen at the first key wait after the last mode switch.
Screen closing_screen(const support::Run& run) {
  std::size_t i = run.events.size();
  // Walks back until the index rests on the last mode switch. With no switch in the trace the
  // index wraps to the largest value, the loop below is skipped and the function throws.
  while (i-- > 0 && run.events[i].at("event") != "video_mode") {
  }
  for (; i < run.events.size(); ++i) {
    if (run.events[i].at("event") == "key_wait")
      return Screen::from(run.events[i]);
  }
  throw std::runtime_error("no key wait after the last mode switch");
}

// Columns count from 1 and both ends are included. The attribute holds the background in its high
// four bits and the text colour in its low four.
struct Span {
  int row, first, last;
  std::uint8_t attribute;
};

void expect_attributes(const Screen& s, std::initializer_list<Span> spans) {
  for (const Span& span : spans) {
    for (int c = span.first; c <= span.last; ++c) {
      EXPECT_EQ(s.attribute(span.row, c), span.attribute) << "row " << span.row << ", column " << c;
    }
  }
}

// Rows are padded with blanks up to the width asked for, so the end of a text can be tested only
// once they are removed.
std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

TEST(CaveDemo, IntroPageAtItsKeyWait) {
  const Screen s = intro_screen(demo_run());
  // The shade character takes several bytes in UTF-8, so a string of 69 of them can't be built
  // from a count and a char.
  const std::string full = repeat("▓", 69);
  EXPECT_EQ(s.text_at(1, 1, 69), full);
  EXPECT_EQ(s.text_at(2, 1, 69), full);
  EXPECT_EQ(s.text_at(3, 1, 69),
            "▓▓▓▓ BLACKMARROWDELVE BBS, Open 24 Hours Daily! Call Tonight.... ▓▓▓▓");
  EXPECT_EQ(s.text_at(4, 1, 69),
            "▓▓▓▓ ============== A BBS That Will Blow You Away ============== ░░▓▓");
  // Each advertising line keeps a blank of margin at both ends.
  for (int row = 5; row <= 8; ++row) {
    EXPECT_EQ(s.text_at(row, 1, 5), "▓▓▓▓ ") << row;
    EXPECT_EQ(s.text_at(row, 65, 69), " ░░▓▓") << row;
  }
  // The maker's name runs from the second advertising line into the third.
  EXPECT_TRUE(rstrip(s.text_at(6, 5, 65)).ends_with(" QUORVEL")) << s.text_at(6, 5, 65);
  EXPECT_TRUE(s.text_at(7, 5, 65).starts_with(" SOFTWARE PRODUCTION")) << s.text_at(7, 5, 65);
  // The three parts are 6, 61 and 2 columns wide, which make up the 69 of the box.
  EXPECT_EQ(s.text_at(9, 1, 69), "▓▓▓▓▓▓" + repeat("░", 61) + "▓▓");
  EXPECT_EQ(s.text_at(10, 1, 69), full);
  EXPECT_EQ(s.text_at(11, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.text_at(12, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.text_at(13, 1, 80), "≡─[Now Press Enter To Begin The Demo]─≡" + std::string(41, ' '));
  for (int row = 1; row <= 10; ++row)
    EXPECT_EQ(s.text_at(row, 70, 80), std::string(11, ' ')) << row;

  expect_attributes(s, {{1, 1, 69, 0x09},
                        {2, 1, 69, 0x09},
                        {3, 1, 4, 0x09},
                        {3, 5, 65, 0x1A},  // light green on blue
                        {3, 66, 69, 0x09},
                        {4, 1, 4, 0x09},
                        {4, 5, 65, 0x07},
                        {4, 66, 69, 0x09},
                        {5, 1, 4, 0x09},
                        {5, 5, 65, 0x4A},  // light green on red
                        {5, 66, 69, 0x09},
                        {8, 5, 65, 0x4A},
                        {8, 66, 69, 0x09},
                        {9, 1, 69, 0x09},
                        {10, 1, 69, 0x09},
                        {13, 1, 39, 0x09}});
  EXPECT_EQ(s.position, (std::array<int, 2>{14, 1}));
  EXPECT_EQ(s.background, 0);
}

// One Enter is not enough: the switch to mode 19 follows the second key.
TEST(CaveDemo, StartPromptWaitsForTwoKeys) {
  const support::Run& run = demo_run();
  // The four events straight before the switch are compared in order, so anything else happening
  // between the two keys would show up as a mismatch.
  const std::size_t switch_at = index_of_first(run, "video_mode");
  std::vector<std::string> before;
  for (std::size_t i = switch_at - 4; i < switch_at; ++i)
    before.push_back(run.events[i].at("event"));
  EXPECT_EQ(before, (std::vector<std::string>{"key_wait", "key", "key_wait", "key"}));
  // The first of the two waits shows the same text as the last one: the first key changes nothing
  // on the screen.
  EXPECT_EQ(Screen::from(run.events[switch_at - 4]).text, intro_screen(run).text);
}

TEST(CaveDemo, SwitchesToMode19AndBack) {
  std::vector<std::pair<int, int>> switches;
  for (const auto& e : demo_run().of("video_mode"))
    switches.emplace_back(e.at("requested"), e.at("result"));
  EXPECT_EQ(switches, (std::vector<std::pair<int, int>>{{19, 25}, {-1, 25}}));
}

// When the text is given, the width has to equal its length, because the picture check picks the
// expected letter by its distance from the starting column.
struct Caption {
  int row, column;
  std::string_view text;  // empty where only the width is fixed
  int width;
  std::uint8_t colour;
};

// The channel is 1, 2 or 3 for red, green or blue, and the hold is the pause between the fade-in
// and the fade-out.
struct SceneCase {
  int channel, hold_ms;
  std::vector<Caption> captions;
};

// The palette, timing and caption checks all walk this table from top to bottom, so a scene that
// is moved here moves in all three.
const std::vector<SceneCase>& scenes() {
  static const std::vector<SceneCase> table = {
      {2, 2000, {{2, 3, "", 32, 1}, {24, 3, "", 32, 1}}},
      {1,
       4000,
       {{6, 3, "TONS OF GREAT FILES TO DOWNLOAD,", 32, 1},
        {18, 3, "EVEN BETTER POSTING AVAILABLE...", 32, 1}}},
      {3,
       4000,
       {{10, 3, "RUNNING THE TRIBBS v5.11 SYSTEM &", 33, 1},
        {14, 3, "WE'RE OPEN 24 HOURS DAILY ONLINE!", 33, 1}}},
      {1,
       3000,
       {{11, 3, "NEW LAYOUT COMING SOON ONLINE! SO", 33, 1},
        {13, 3, "LOOK FOR IT AND CALL TONIGHT.....", 33, 1}}},
      {2, 2000, {{12, 3, "COME SEE WHAT YOU'VE BEEN MISSING", 33, 1}}},
  };
  return table;
}

// Colour 2 is the entry that glows during the finale. The line in colour 18 keeps its own entry
// and so doesn't take part in the glow.
const std::vector<Caption> finale_lines = {
    {2, 11, "BLACKMARROWDELVE!!", 18, 2}, {3, 14, "", 12, 2}, {4, 14, "", 12, 18},
    {6, 13, "GREAT FILES/POSTS", 17, 2},  {7, 11, "", 21, 2},
};

// Builds the whole sequence in order: one black write, five scenes of 127 writes, two black writes
// and 64 glow steps of two writes, 766 in all.
std::vector<std::pair<int, Rgb>> expected_palette_writes() {
  std::vector<std::pair<int, Rgb>> out = {{1, {0, 0, 0}}};
  const auto channel_at = [](int channel, int level) {
    // Only the chosen channel gets the level: channel 3 at level 40 is {0, 0, 40}.
    Rgb rgb{};
    rgb[static_cast<std::size_t>(channel - 1)] = static_cast<std::uint8_t>(level);
    return rgb;
  };
  for (const SceneCase& scene : scenes()) {
    // The rise stops at 62 but the fall starts at 63, so a scene has 63 writes up and 64 down.
    for (int level = 0; level <= 62; ++level)
      out.emplace_back(1, channel_at(scene.channel, level));
    for (int level = 63; level >= 0; --level)
      out.emplace_back(1, channel_at(scene.channel, level));
  }
  out.push_back({1, {0, 0, 0}});
  out.push_back({2, {0, 0, 0}});
  // One step writes the background and then the lines at twice the level: step 10 gives {10, 0, 0}
  // and {0, 20, 0}. Swapping the two would break the index arithmetic of the tests below.
  const auto glow = [&](int step) {
    out.push_back({0, {static_cast<std::uint8_t>(step), 0, 0}});
    out.push_back({2, {0, static_cast<std::uint8_t>(2 * step), 0}});
  };
  for (int step = 0; step <= 31; ++step)
    glow(step);
  // Step 31 is written twice, once as the end of the rise and once as the start of the fall.
  for (int step = 31; step >= 0; --step)
    glow(step);
  return out;
}

TEST(CaveDemo, PaletteWritesOfTheScenesAndTheFinale) {
  const auto dac = demo_run().of("dac");
  std::vector<std::pair<int, Rgb>> written;
  for (const auto& e : dac)
    written.emplace_back(e.at("index"), e.at("rgb").get<Rgb>());
  EXPECT_EQ(written, expected_palette_writes());
  // The top of the rise: a dark red background and bright green lines.
  const std::size_t rise_top = 1 + 5 * 127 + 2 + 2 * 31;
  ASSERT_GT(written.size(), rise_top + 1);
  EXPECT_EQ(written[rise_top], (std::pair<int, Rgb>{0, {31, 0, 0}}));
  EXPECT_EQ(written[rise_top + 1], (std::pair<int, Rgb>{2, {0, 62, 0}}));
}

// Whether `ms` is `ticks` ticks of the 18.2 Hz clock, as its 10 ms grain shows them.
bool lasts_ticks(int ms, int ticks) {
  // A tick is 65536 / 1193180 of a second, about 54.9 ms. One tick therefore accepts 45 to 64 ms
  // and two accept 100 to 119 ms, so the two can't be mistaken for each other.
  return std::abs(ms - ticks * 65536.0 * 1000 / 1193180) <= 10;
}

TEST(CaveDemo, EveryWaitLastsWhatItDoesOnAPcClock) {
  const support::Run& run = demo_run();
  const auto dac = run.of("dac");
  // The indices below are worked out from the expected sequence, so the test stops here if the
  // trace has another length.
  ASSERT_EQ(dac.size(), expected_palette_writes().size());
  const auto t = [&](std::size_t i) { return dac.at(i).at("t").get<int>(); };
  // Takes `count` steps that are `stride` writes apart and checks the gaps between them, one fewer
  // than the steps: 63 steps have 62 gaps. The wait after the last step is left to the caller.
  const auto steps_of = [&](std::size_t first, std::size_t count, std::size_t stride, int ticks) {
    for (std::size_t i = first; i + stride < first + count * stride; i += stride) {
      EXPECT_TRUE(lasts_ticks(t(i + stride) - t(i), ticks))
          << "writes " << i << " and " << i + stride << ": " << t(i + stride) - t(i) << " ms";
    }
  };
  // A hold starts one tick after its last step began, and ends at the first
  // tick at or past its target.
  const auto hold_between = [&](std::size_t last, std::size_t next, int hold_ms) {
    // The gap covers the last step's own tick, the hold and the wait for the next tick. A hold of
    // 2000 ms may thus show as 2050 to 2119 ms.
    const int gap = t(next) - t(last);
    EXPECT_GE(gap, hold_ms + 50) << "after write " << last;
    EXPECT_LT(gap, hold_ms + 120) << "after write " << last;
  };

  // Write 0 is the lone black write before the scenes.
  std::size_t at = 1;
  for (const SceneCase& scene : scenes()) {
    steps_of(at, 63, 1, 1);
    // Within a scene, offset 62 is the top of the rise and offset 63 the first write of the fall.
    hold_between(at + 62, at + 63, scene.hold_ms);
    steps_of(at + 63, 64, 1, 1);
    // The last step of the fade-out is a tick too.
    EXPECT_TRUE(lasts_ticks(t(at + 127) - t(at + 126), 1)) << "after write " << at + 126;
    // This lands on the next scene's first write or, after the fifth scene, on the first of the
    // two black writes that open the finale.
    at += 127;
  }
  at += 2;
  // Each glow step is two writes, so the stride is 2 and the 32 steps of the rise cover offsets 0
  // to 63.
  steps_of(at, 32, 2, 1);
  hold_between(at + 62, at + 64, 10000);
  // The fall takes two ticks a step where the rise takes one.
  steps_of(at + 64, 32, 2, 2);
  const auto switches = run.of("video_mode");
  const int back = switches.back().at("t");
  // The last step of the fall begins at offset 126, and its two ticks run up to the switch back to
  // text.
  EXPECT_TRUE(lasts_ticks(back - t(at + 126), 2));

  // The steps come to 5 * 127 + 32 + 64 = 731 ticks, about 40.2 seconds, and the holds to 15 + 10
  // seconds. That makes about 65.2 seconds, plus what the holds lose in waiting for a tick.
  const int whole = back - switches.front().at("t").get<int>();
  EXPECT_GT(whole, 64500);
  EXPECT_LT(whole, 66000);
}

// Every pixel of the grid is index 0 except the captions' cells: a caption
// given in full shows its glyphs exactly; one given by width shows glyph
// pixels in its colour only, from its first cell to its last.
::testing::AssertionResult shows_only(const Picture& p, const std::vector<Caption>& captions) {
  // Rows and columns count from 1, so row 2, column 3 is read from x = 16, y = 8. Pixels are
  // gathered line by line, the same order the glyph helper uses, which lets the two vectors be
  // compared directly.
  const auto cell = [&](int row, int column) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x)
        out.push_back(p.pixel(8 * (column - 1) + x, 8 * (row - 1) + y));
    }
    return out;
  };
  const auto glyph = [](char character, std::uint8_t colour) {
    std::vector<std::uint8_t> out;
    // The cast matters where char is signed: a character above 0x7F would otherwise become a
    // negative index.
    for (const std::uint8_t bits : machine::font_8x8[static_cast<unsigned char>(character)]) {
      for (int x = 0; x < 8; ++x)
        out.push_back((bits >> (7 - x)) & 1 ? colour : 0);
    }
    return out;
  };
  const auto lit = [](const std::vector<std::uint8_t>& pixels) {
    return std::any_of(pixels.begin(), pixels.end(), [](std::uint8_t i) { return i != 0; });
  };
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 40; ++column) {
      const auto pixels = cell(row, column);
      const Caption* on = nullptr;
      // A caption covers its starting column up to, but not including, column plus width. Where
      // captions overlap, the later one in the list counts.
      for (const Caption& c : captions) {
        if (c.row == row && column >= c.column && column < c.column + c.width)
          on = &c;
      }
      const auto where = [&] {
        return " at row " + std::to_string(row) + ", column " + std::to_string(column);
      };
      if (!on) {
        if (lit(pixels))
          return ::testing::AssertionFailure() << "a lit cell" << where();
      } else if (!on->text.empty()) {
        if (pixels != glyph(on->text[static_cast<std::size_t>(column - on->column)], on->colour))
          return ::testing::AssertionFailure() << "not the caption's glyph" << where();
      } else {
        for (const std::uint8_t i : pixels) {
          if (i != 0 && i != on->colour)
            return ::testing::AssertionFailure() << "index " << int{i} << where();
        }
        // Blank cells are allowed inside a line, since it may contain spaces. The two end cells
        // have to be lit, which pins the line to its stated width.
        const bool end_cell = column == on->column || column == on->column + on->width - 1;
        if (end_cell && !lit(pixels))
          return ::testing::AssertionFailure() << "an empty end of a line" << where();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Where in the trace the frames with any pixel other than index 0 are.
std::vector<std::size_t> lit_frames_of(const support::Run& run) {
  std::vector<std::size_t> lit;
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    if (run.events[i].at("event") != "frame")
      continue;
    const Picture p = Picture::from(run.events[i]);
    if (std::any_of(p.pixels.begin(), p.pixels.end(), [](std::uint8_t x) { return x != 0; }))
      lit.push_back(i);
  }
  return lit;
}

// Each picture is taken as the first palette write after the drawing is
// about to happen: for a scene the first step of its fade-in, for the finale
// the first step of its rise.
TEST(CaveDemo, CaptionsAreDrawnInAnEntryThatIsBlack) {
  const support::Run& run = demo_run();
  const std::vector<std::size_t> lit_frames = lit_frames_of(run);
  // One lit frame for each of the five scenes and one for the finale; the indices used below rely
  // on this count.
  ASSERT_EQ(lit_frames.size(), 6u);
  const Rgb black{0, 0, 0};
  for (std::size_t s = 0; s < 5; ++s) {
    const Picture p = Picture::from(run.events[lit_frames[s]]);
    EXPECT_TRUE(shows_only(p, scenes()[s].captions)) << "scene " << s + 1;
    EXPECT_EQ(p.palette[1], black) << "scene " << s + 1;
    // The event right after the frame is the write that starts the fade-in, so the captions were
    // complete while entry 1 was still black.
    const auto& next = run.events[lit_frames[s] + 1];
    EXPECT_EQ(next.at("event"), "dac");
    EXPECT_EQ(next.at("index"), 1);
  }
  const Picture finale = Picture::from(run.events[lit_frames[5]]);
  EXPECT_TRUE(shows_only(finale, finale_lines));
  EXPECT_EQ(finale.palette[0], black);
  EXPECT_EQ(finale.palette[2], black);
  // The telephone line shows at once, in the default palette's dark grey.
  EXPECT_EQ(finale.palette[18], (Rgb{8, 8, 8}));
  // The glow writes the background first, so entry 0 is the one that follows the finale's frame.
  EXPECT_EQ(run.events[lit_frames[5] + 1].at("index"), 0);
}

// The IBM BIOS glyphs the first scene's captions are drawn with, each under
// its letter; the space is blank.
constexpr std::string_view first_scene_glyphs = R"(
D         E         L         V         P         W         I
#####...  #######.  ####....  ##..##..  ######..  ##...##.  .####...
.##.##..  .##...#.  .##.....  ##..##..  .##..##.  ##...##.  ..##....
.##..##.  .##.#...  .##.....  ##..##..  .##..##.  ##...##.  ..##....
.##..##.  .####...  .##.....  ##..##..  .#####..  ##.#.##.  ..##....
.##..##.  .##.#...  .##...#.  ##..##..  .##.....  #######.  ..##....
.##.##..  .##...#.  .##..##.  .####...  .##.....  ###.###.  ..##....
#####...  #######.  #######.  ..##....  ####....  ##...##.  .####...
........  ........  ........  ........  ........  ........  ........
T         H         S         Y         O         X         R
######..  ##..##..  .####...  ##..##..  ..###...  ##...##.  ######..
#.##.#..  ##..##..  ##..##..  ##..##..  .##.##..  ##...##.  .##..##.
..##....  ##..##..  .##.....  ##..##..  ##...##.  .##.##..  .##..##.
..##....  ######..  ..##....  .####...  ##...##.  ..###...  .#####..
..##....  ##..##..  ...##...  ..##....  ##...##.  ..###...  .##.##..
..##....  ##..##..  ##..##..  ..##....  .##.##..  .##.##..  .##..##.
.####...  ##..##..  .####...  .####...  ..###...  ##...##.  ###..##.
........  ........  ........  ........  ........  ........  ........
N         A         K         C         M         !
##...##.  ..##....  ###..##.  ..####..  ##...##.  ..##....
###..##.  .####...  .##..##.  .##..##.  ###.###.  .####...
####.##.  ##..##..  .##.##..  ##......  #######.  .####...
##.####.  ##..##..  .####...  ##......  #######.  ..##....
##..###.  ######..  .##.##..  ##......  ##.#.##.  ..##....
##...##.  ##..##..  .##..##.  .##..##.  ##...##.  ........
##...##.  ##..##..  ###..##.  ..####..  ##...##.  ..##....
........  ........  ........  ........  ........  ........
)";

// The glyphs of a table like the one above: a line of letters ten columns
// apart, then their eight rows of art.
std::map<char, std::vector<std::string>> glyphs_of(std::string_view table) {
  std::vector<std::string> lines;
  // Starts at 1 to pass the line break that opens the raw string. The table has to end with a line
  // break too: without one, find returns npos, npos + 1 is 0 and the walk would begin again.
  for (std::size_t at = 1; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    lines.emplace_back(table.substr(at, end - at));
    at = end + 1;
  }
  // The space is added by hand because a blank in the line of letters couldn't be told from the
  // gaps.
  std::map<char, std::vector<std::string>> glyphs{{' ', std::vector<std::string>(8, "........")}};
  // A block is nine lines, the letters and eight rows of art, and one with fewer lines is passed
  // over.
  for (std::size_t block = 0; block + 8 < lines.size(); block += 9) {
    for (std::size_t column = 0; column < lines[block].size(); column += 10) {
      // Rows are appended, so a letter may appear only once in the table; a second drawing would
      // sit below the first and never be compared.
      auto& rows = glyphs[lines[block][column]];
      for (std::size_t row = 1; row <= 8; ++row)
        rows.push_back(lines[block + row].substr(column, 8));
    }
  }
  return glyphs;
}

TEST(CaveDemo, TheFirstCaptionsShowTheBiosGlyphs) {
  const support::Run& run = demo_run();
  const std::vector<std::size_t> lit_frames = lit_frames_of(run);
  ASSERT_FALSE(lit_frames.empty());
  const Picture p = Picture::from(run.events[lit_frames.front()]);

  const auto glyphs = glyphs_of(first_scene_glyphs);
  // Both lines are 32 characters long and start in column 3, as the first scene of the table says.
  const struct {
    int row;
    std::string_view text;
  } captions[] = {{2, "DELVE DEEP WITH SYSOP VEXOR INTO"},
                  {24, "THE DARKEST CAVES IN KELDMOOR!!!"}};
  // The whole screen starts as index 0, so the comparison also catches stray pixels away from the
  // captions.
  std::vector<std::uint8_t> expected(320 * 200, 0);
  for (const auto& caption : captions) {
    for (std::size_t i = 0; i < caption.text.size(); ++i) {
      // Throws if a caption uses a letter that has no drawing in the table.
      const auto& art = glyphs.at(caption.text[i]);
      // Column 3 is two cells in, so the first letter starts at x = 16; row 24 starts at y = 184.
      const int x0 = 8 * (2 + static_cast<int>(i)), y0 = 8 * (caption.row - 1);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          if (art[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#')
            expected[static_cast<std::size_t>(320 * (y0 + y) + x0 + x)] = 1;
        }
      }
    }
  }
  int wrong = 0;
  std::string first;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The count rises for each wrong pixel, but only the first one is noted, which keeps the
    // failure message to one line.
    if (p.pixels[i] != expected[i] && wrong++ == 0)
      first = "x " + std::to_string(i % 320) + ", y " + std::to_string(i / 320);
  }
  EXPECT_EQ(wrong, 0) << "the first at " << first;
}

TEST(CaveDemo, TheRiseSoundsAFallingToneThenSilence) {
  const support::Run& run = demo_run();
  const auto speaker = run.of("speaker");
  std::vector<std::pair<bool, int>> changes;
  for (const auto& e : speaker)
    changes.emplace_back(e.at("on"), e.at("divisor"));
  std::vector<std::pair<bool, int>> expected;
  for (int step = 0; step <= 31; ++step) {
    // The divisor is the timer's rate over the pitch, cut to a whole number. The pitch falls from
    // 120 Hz to 89 Hz, so the divisor grows: 1193180 / 120 gives 9943 and 1193180 / 89 gives
    // 13406.
    const int divisor = 1193180 / (120 - step);
    expected.emplace_back(true, divisor);
    expected.emplace_back(false, divisor);
  }
  // The test stops here on a mismatch, because the loop below takes the changes in pairs, on and
  // then off.
  ASSERT_EQ(changes, expected);
  EXPECT_EQ(changes.front().second, 9943);
  EXPECT_EQ(changes.back().second, 13406);

  int sounding_ms = 0;
  for (std::size_t i = 0; i < speaker.size(); i += 2) {
    const int on_for = speaker[i + 1].at("t").get<int>() - speaker[i].at("t").get<int>();
    EXPECT_TRUE(lasts_ticks(on_for, 1)) << "tone " << i / 2 << ": " << on_for << " ms";
    sounding_ms += on_for;
  }
  // Thirty-two tones of one tick are 32 * 54.9 ms, about 1758 ms.
  EXPECT_NEAR(sounding_ms, 1758, 20);
  // Silent from the hold on: the last change comes before the fall's first write.
  const auto dac = run.of("dac");
  // The fall is 32 steps of two writes, so it starts 64 writes from the end.
  const int fall_starts = dac[dac.size() - 64].at("t");
  EXPECT_LT(speaker.back().at("t").get<int>(), fall_starts);
}

TEST(CaveDemo, ClosingPageWithItsBlinkingPrompt) {
  const support::Run& run = demo_run();
  const Screen s = closing_screen(run);
  EXPECT_EQ(s.mode, "text");
  EXPECT_EQ(s.text_at(1, 1, 72), "│" + repeat("▓", 70) + "│");
  EXPECT_EQ(s.text_at(2, 1, 4), "│▓▓▓");
  EXPECT_EQ(s.text_at(2, 69, 72), "▓▓▓│");
  for (int row = 3; row <= 6; ++row) {
    EXPECT_EQ(s.text_at(row, 1, 5), "│▓▓▓ ") << row;
    EXPECT_EQ(s.text_at(row, 69, 72), "░░▓│") << row;
  }
  EXPECT_EQ(s.text_at(2, 5, 5), " ");
  EXPECT_EQ(s.text_at(5, 5, 68), std::string(64, ' '));
  EXPECT_TRUE(s.text_at(6, 5, 68).starts_with(" Blackmarrowdelve")) << s.text_at(6, 5, 68);
  EXPECT_NE(s.text_at(6, 5, 68).find("555"), std::string::npos) << s.text_at(6, 5, 68);
  // The parts are 1, 5, 64, 1 and 1 columns wide and fill the 72 of the box.
  EXPECT_EQ(s.text_at(7, 1, 72), "│▓▓▓▓▓" + repeat("░", 64) + "▓│");
  for (int row = 1; row <= 7; ++row)
    EXPECT_EQ(s.text_at(row, 73, 80), std::string(8, ' ')) << row;
  EXPECT_EQ(s.text_at(8, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.text_at(9, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.text_at(10, 1, 80), "[Press A Key To Continue]" + std::string(55, ' '));

  // In 0x9A the top bit is the blink, the next three are the blue background and the low four the
  // light green. The brackets at columns 1 and 25 have their own attribute and don't blink.
  expect_attributes(s, {{1, 1, 72, 0x0D},
                        {2, 1, 4, 0x0D},
                        {2, 5, 68, 0x4A},
                        {2, 69, 72, 0x0D},
                        {5, 5, 68, 0x4A},
                        {6, 1, 4, 0x0D},
                        {6, 5, 68, 0x4A},
                        {6, 69, 72, 0x0D},
                        {7, 1, 72, 0x0D},
                        {10, 1, 1, 0x0E},
                        {10, 2, 24, 0x9A},  // blinking light green on blue
                        {10, 25, 25, 0x0E}});
  // The prompt is 25 columns wide, so the cursor waits in column 26, right after it.
  EXPECT_EQ(s.cursor, (std::array<int, 2>{10, 26}));
  EXPECT_EQ(s.position, (std::array<int, 2>{10, 26}));
  EXPECT_EQ(s.background, 0);
  // Then back to the menu, and 9 ends the program.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.reason(), "return");
}

TEST(CaveDemo, WithoutVgaTheMessageEndsTheProgram) {
  const support::Run run =
      support::run_headless("\\r\\r\\r\\r2\\r\\r\\r\\r", {.vga_available = false});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.reason(), "exit");
  EXPECT_EQ(intro_screen(run).text_at(13, 1, 39), "≡─[Now Press Enter To Begin The Demo]─≡");
  std::vector<std::pair<int, int>> switches;
  for (const auto& e : run.of("video_mode"))
    switches.emplace_back(e.at("requested"), e.at("result"));
  // The refused switch returns 0, and the demo still asks for the text mode before it prints.
  EXPECT_EQ(switches, (std::vector<std::pair<int, int>>{{19, 0}, {-1, 25}}));
  // No palette write, frame or tone may appear: the demo has to give up before the first scene.
  EXPECT_TRUE(run.of("dac").empty());
  EXPECT_TRUE(run.of("frame").empty());
  EXPECT_TRUE(run.of("speaker").empty());

  const Screen s = run.exit_screen();
  const std::string edge = "│░▓░│";
  // The edges are 5 columns each and the middle is 50, so a row of the box is 60 wide.
  const std::string bar = edge + repeat("▓", 50) + edge;
  const std::string given[11] = {
      bar,
      "│░▓░│ Sorry! This Software Requires A VGA Screen/Card! │░▓░│",
      bar,
      "│░▓░│ We're sorry to tell you that our software needs: │░▓░│",
      "│░▓░│ ================================================ │░▓░│",
      "│░▓░│ >>>>>>> A VGA Screen & Card To Continue! <<<<<<< │░▓░│",
      "│░▓░│ Please consult your DOS manual for more info but │░▓░│",
      "│░▓░│ if you get this message using a VGA screen, just │░▓░│",
      "",  // the address, in the board's own words
      "",
      bar,
  };
  for (int row = 1; row <= 11; ++row) {
    const std::string& line = given[row - 1];
    // For a row left empty in the table only the edges and the blanks next to them are checked.
    if (line.empty()) {
      EXPECT_EQ(s.text_at(row, 1, 6), edge + " ") << row;
      EXPECT_EQ(s.text_at(row, 55, 60), " " + edge) << row;
    } else {
      EXPECT_EQ(s.text_at(row, 1, 60), line) << row;
    }
    EXPECT_EQ(s.text_at(row, 61, 80), std::string(20, ' ')) << row;
    for (int c = 1; c <= 80; ++c)
      ASSERT_EQ(s.attribute(row, c), 0x07) << row << ", " << c;
  }
  EXPECT_NE(rstrip(s.text_at(10, 6, 55)).find("SysOp"), std::string::npos);
  for (int row = 12; row <= 25; ++row)
    EXPECT_EQ(s.text_at(row, 1, 80), std::string(80, ' ')) << row;
  EXPECT_EQ(s.position, (std::array<int, 2>{12, 1}));
}

// A host that types two keys while mode 19 runs, as a user might, and notes
// the mode each key is read in.
struct TypingHost : machine::Host, machine::EventListener {
  // Time still comes from the virtual clock; this host only adds the typing.
  host::VirtualClock clock;
  bool typed = false;
  std::vector<std::pair<std::uint8_t, machine::VideoMode>> taken;
  void clock_read(machine::Machine& m) override {
    // The clock is moved on first, so the time tested below already includes this reading.
    clock.on_read(m);
    // The flag makes the keys arrive once, at the first reading past 30 seconds that finds the
    // machine in the graphics mode.
    if (!typed && m.mode == machine::VideoMode::vga && m.clock.milliseconds() > 30000) {
      m.type(machine::Key::single('a'));
      m.type(machine::Key::single('b'));
      typed = true;
    }
  }
  void on_event(const machine::Machine& m, const machine::Event& event) override {
    if (const auto* e = std::get_if<machine::KeyTaken>(&event))
      taken.emplace_back(e->code, m.mode);
  }
};

TEST(CaveDemo, KeysTypedDuringMode19WaitForTheClosingPage) {
  TypingHost host;
  machine::Machine m(host);
  // The same object serves as host and as listener. It is declared before the machine, so it is
  // still there when the machine goes.
  m.listen(host);
  console::Console con(m);
  // Two keys are queued up front because the start prompt takes two.
  m.type(machine::Key::single('\r'));
  m.type(machine::Key::single('\r'));
  demo::run_cave_demo(con);
  ASSERT_TRUE(host.typed);
  using machine::VideoMode;
  // Both typed keys are taken in text mode, so the pictures neither read them nor throw them away.
  EXPECT_EQ(host.taken, (std::vector<std::pair<std::uint8_t, VideoMode>>{{'\r', VideoMode::text},
                                                                         {'\r', VideoMode::text},
                                                                         {'a', VideoMode::text},
                                                                         {'b', VideoMode::text}}));
  // The prompt's first letter stands in column 2, after the bracket, which shows that the closing
  // page was reached.
  EXPECT_EQ(m.text.character({10, 2}), 'P');
  EXPECT_FALSE(m.keyboard().has_code());
}

}  // namespace
