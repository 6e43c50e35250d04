// bmdinfo --export as a user runs it, its files read back by other programs
// than the ones that wrote them: the .ANS files rendered by ansilove, their
// SAUCE records by a reader of the format's own, the GIF by giflib's decoder.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/render/render.hpp"
#include "machine/vga.hpp"
#include "support/headless_run.hpp"
#include "support/pictures.hpp"

namespace {

namespace fs = std::filesystem;
using host::render::Rgb8;

// Runs through the system's shell, so the redirections and quotes in `command` take effect. A raw
// status of 512 comes back as 2; a command ended by a signal, or one that could not be started as
// a process, gives -1, which equals no status the tests expect.
int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A file that is missing or cannot be opened reads as an empty string, so callers check the
// content or its size before trusting offsets into it.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Exported {
  int status;
  std::string err;
};

// The program's stderr goes by way of a file named after this process, read before it is removed;
// its stdout is thrown away. The folder is quoted for the shell, and whether it exists beforehand
// is left to the caller.
Exported run_export(const fs::path& folder) {
  const fs::path err =
      fs::temp_directory_path() / ("bmdinfo_export_err_" + std::to_string(getpid()));
  const int status = shell(std::string(BMDINFO_PATH) + " --export '" + folder.string() +
                           "' </dev/null >/dev/null 2>" + err.string());
  Exported e{status, read_all(err)};
  fs::remove(err);
  return e;
}

// The pages by file, with the keys that bring each up in a headless run (the
// screen the run ends on when the keys run out).
struct Page {
  // Doubles as the name under which the export must write the page and as the trace label in
  // failures.
  const char* file;
  const char* keys;
  // False runs the same keys on a machine without VGA: 15-no-vga.ans takes the key string of
  // 07-demo-closing.ans and differs from it by this alone.
  bool vga = true;
};
// Four returns reach the menu, so each later entry starts with them and then the digit of its
// choice. The page, SAUCE and folder tests all walk this table: a page added to the export needs a
// row here, or the folder test fails on an unexpected name.
const Page pages[] = {
    {"01-title.ans", ""},
    {"02-banner.ans", "\\r\\r"},
    {"03-menu.ans", "\\r\\r\\r\\r"},
    {"04-credits.ans", "\\r\\r\\r\\r1"},
    {"05-membership.ans", "\\r\\r\\r\\r1\\r\\r"},
    {"06-demo-intro.ans", "\\r\\r\\r\\r2\\r\\r"},
    {"07-demo-closing.ans", "\\r\\r\\r\\r2\\r\\r\\r\\r"},
    {"08-topics.ans", "\\r\\r\\r\\r3\\r\\r"},
    {"09-file-areas.ans", "\\r\\r\\r\\r4\\r\\r"},
    {"10-chat.ans", "\\r\\r\\r\\r5\\r\\r"},
    {"11-doors.ans", "\\r\\r\\r\\r6\\r\\r"},
    {"12-coming-soon.ans", "\\r\\r\\r\\r7\\r\\r"},
    {"13-maker-1.ans", "\\r\\r\\r\\r8\\r\\r"},
    {"14-maker-2.ans", "\\r\\r\\r\\r8\\r\\r\\r\\r"},
    {"15-no-vga.ans", "\\r\\r\\r\\r2\\r\\r\\r\\r", false},
};

// The export runs once for the suite and the tests read its result, so none of them may change a
// file in folder().
class Export : public testing::Test {
 protected:
  // Both folders are cleared first, as an earlier process with the same number may have left some
  // behind. Only the work folder is then created: making the export folder is part of what the
  // program has to do.
  static void SetUpTestSuite() {
    folder_ =
        new fs::path(fs::temp_directory_path() / ("bmdinfo_export_" + std::to_string(getpid())));
    work_ = new fs::path(fs::temp_directory_path() /
                         ("bmdinfo_export_work_" + std::to_string(getpid())));
    fs::remove_all(*folder_);
    fs::remove_all(*work_);
    fs::create_directories(*work_);
    const Exported e = run_export(*folder_);
    ASSERT_EQ(e.status, 0) << e.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    fs::remove_all(*work_);
    delete folder_;
    delete work_;
  }
  static const fs::path& folder() { return *folder_; }
  // Where the tests keep what they make, apart from the export's files.
  static const fs::path& work() { return *work_; }

 private:
  // Set only between SetUpTestSuite and TearDownTestSuite; folder() and work() dereference these
  // without a check, so they serve the fixture's tests alone.
  static fs::path* folder_;
  static fs::path* work_;
};
fs::path* Export::folder_ = nullptr;
fs::path* Export::work_ = nullptr;

// 8 x 16 pixels of a cell, a bit for each pixel not in `background`; the
// ninth column is left out, as the fonts have none.
using Mask = std::array<std::uint16_t, 16>;

// Rows and columns count from 1, as on the support Screen. The caller must pass an image of 9 x 16
// cells large enough to hold the cell.
Mask cell_mask(const host::render::Image& image, int row, int column, Rgb8 background) {
  Mask m{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Cell row 2, column 3 starts at pixel x = 18, y = 16. The leftmost pixel goes to bit 7, so
      // a line with only that pixel lit gives 128.
      if (image.at((column - 1) * 9 + x, (row - 1) * 16 + y) != background)
        m[static_cast<std::size_t>(y)] |= static_cast<std::uint16_t>(1 << (7 - x));
    }
  }
  return m;
}

int distance(const Mask& a, const Mask& b) {
  int d = 0;
  for (std::size_t y = 0; y < 16; ++y)
    d += __builtin_popcount(static_cast<unsigned>(a[y] ^ b[y]));
  return d;
}

// Converts through the render layer's to_8bit, so that the result can be compared exactly with
// pixels read from a PNG.
Rgb8 text_colour(int n) {
  return host::render::to_8bit(machine::text_colours[static_cast<std::size_t>(n)]);
}

// ansilove's own font: every code rendered from a binary screen image, white
// on black, which ansilove draws without interpreting any byte.
std::array<Mask, 256> ansilove_font(const fs::path& work) {
  std::string image;
  // 2000 cells fill a screen of 80 x 25, two bytes each: the code, then attribute 0x0F. The first
  // 256 cells carry the codes in order and the rest are spaces.
  for (int i = 0; i < 2000; ++i) {
    image += static_cast<char>(i < 256 ? i : ' ');
    image += '\x0f';
  }
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // ansilove opens it.
  std::ofstream(work / "font.bin", std::ios::binary) << image;
  EXPECT_EQ(shell(std::string(ANSILOVE_PATH) + " -q -t bin -c 80 -b 9 -o " +
                  (work / "font.png").string() + " " + (work / "font.bin").string()),
            0);
  const host::render::Image picture = support::read_png(work / "font.png");
  std::array<Mask, 256> font{};
  // Any width but 80 x 9 would put the cells elsewhere. The font then stays blank, and the first
  // page cell with visible ink fails its comparison.
  if (picture.width != 720)
    return font;
  // Code 200, for example, stands in row 3, column 41.
  for (int code = 0; code < 256; ++code)
    font[static_cast<std::size_t>(code)] =
        cell_mask(picture, code / 80 + 1, code % 80 + 1, text_colour(0));
  return font;
}

// Widens the render layer's glyph to a Mask, line by line, so that distance() can set it against
// ansilove's; both need the leftmost pixel in bit 7.
Mask our_glyph(std::uint8_t code) {
  Mask m{};
  for (std::size_t y = 0; y < 16; ++y)
    m[y] = host::render::font_8x16[code][y];
  return m;
}

// The reference for a page is the screen the headless run ends on, not anything read from the
// export.
support::Screen expected_screen(const Page& p) {
  const support::Run run = support::run_headless(p.keys, {.vga_available = p.vga});
  return run.exit_screen();
}

// Each page is drawn twice, once to check the size its SAUCE hints lead to and once on a plain 9 x
// 16 grid. The second picture is compared with the headless screen through masks of ansilove's own
// font, so a difference in typeface cannot pass for a wrong character.
TEST_F(Export, AnsiloveShowsEveryPageCellByCellAsTheHeadlessScreen) {
  const std::array<Mask, 256> font = ansilove_font(work());
  std::set<std::uint8_t> codes_seen;
  for (const Page& p : pages) {
    SCOPED_TRACE(p.file);
    const fs::path ans = folder() / p.file;
    const fs::path shown = work() / "shown.png", hinted = work() / "hinted.png";
    // With the SAUCE hints: 9-pixel cells, 80 columns, a 4:3 monitor's lines.
    ASSERT_EQ(
        shell(std::string(ANSILOVE_PATH) + " -q -S -o " + hinted.string() + " " + ans.string()), 0);
    const host::render::Image stretched = support::read_png(hinted);
    EXPECT_EQ(stretched.width, 720);
    // 720 pixels across at 4:3 give 720 x 3 / 4 = 540 lines.
    EXPECT_EQ(stretched.height, 540);
    // The same hints but the aspect, so that every cell is 9 x 16 pixels.
    ASSERT_EQ(shell(std::string(ANSILOVE_PATH) + " -q -b 9 -c 80 -o " + shown.string() + " " +
                    ans.string()),
              0);
    const host::render::Image picture = support::read_png(shown);
    ASSERT_EQ(picture.width, 720);
    // 25 rows of 16 pixels. This must hold before the loop below turns rows and columns into pixel
    // positions.
    ASSERT_EQ(picture.height, 400) << "a page of 25 rows that did not scroll";

    const support::Screen screen = expected_screen(p);
    ASSERT_EQ(screen.mode, "text");
    int blinking = 0;
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        // The last cell is never written, lest an eager wrap scroll the page:
        // on every page it is a blank on black, so nothing is lost.
        if (row == 25 && column == 80) {
          const std::uint8_t c = screen.character(row, column);
          EXPECT_TRUE(c == ' ' || c == 0 || c == 0xFF) << int{c};
          // Bits 4 to 6 are the background; zero is black.
          EXPECT_EQ(screen.attribute(row, column) & 0x70, 0);
          continue;
        }
        const std::uint8_t code = screen.character(row, column);
        const std::uint8_t a = screen.attribute(row, column);
        // Bit 7 is the blink, not a bright background, so it is masked off: attribute 0x9E is
        // blinking colour 14 on background 1.
        const Rgb8 background = text_colour((a >> 4) & 7);
        // A blinking cell in its foreground colour, as without iCE colour.
        const Rgb8 foreground = text_colour(a & 15);
        blinking += (a & 0x80) != 0;
        const Mask m = cell_mask(picture, row, column, background);
        // Ink in the background's own colour cannot be seen, so such a cell must give an empty
        // mask whatever its code.
        const bool visible = foreground != background;
        ASSERT_EQ(m, visible ? font[code] : Mask{})
            << row << "," << column << " code " << int{code};
        // The mask tells only where the ink is. This pass checks that each inked pixel has the
        // foreground colour too.
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 8; ++x) {
            if (m[static_cast<std::size_t>(y)] & (1 << (7 - x))) {
              ASSERT_EQ(picture.at((column - 1) * 9 + x, (row - 1) * 16 + y), foreground)
                  << row << "," << column;
            }
          }
        }
        codes_seen.insert(code);
      }
    }
    // The count comes from the headless screen's attributes, since the still picture shows a
    // blinking cell as steady. It makes sure the pages do exercise that case.
    if (std::string_view(p.file) == "07-demo-closing.ans") {
      EXPECT_GT(blinking, 0) << "the closing page's prompt blinks";
    }
  }
  // ansilove draws its own font, which differs from the render layer's by a
  // few pixels a glyph (its zero has no dot, its f another hook): within a
  // fifth of the 128 pixels.
  int widest = 0;
  // Only codes that occur on some page are compared. A fifth of 128 is 25.6, hence the limit of
  // 25.
  for (const std::uint8_t code : codes_seen) {
    const int own = distance(font[code], our_glyph(code));
    widest = std::max(widest, own);
    EXPECT_LE(own, 25) << "code " << int{code};
  }
  std::printf("ansilove's glyphs differ from the render layer's by %d pixels at most\n", widest);
}

// The SAUCE format: an end-of-file mark, optionally "COMNT" and 64-byte
// comment lines, then 128 bytes: "SAUCE00", title 35, author 20, group 20,
// date 8, file size 4, data type 1, file type 1, four 2-byte infos, the
// number of comment lines 1, flags 1, font name 22; numbers little-endian.
struct SauceRead {
  // Stays false for a file under 128 bytes, a missing signature, or a comment count without its
  // "COMNT" block; the other fields then keep their defaults.
  bool found = false;
  std::string title, author, group, date, font;
  std::uint32_t file_size = 0;
  int data_type = 0, file_type = 0, width = 0, lines = 0, comment_lines = 0, flags = 0;
  std::vector<std::string> comments;
  // Offset of the byte just before the comment block, or before the record if there are no
  // comments: where the end-of-file mark should stand.
  std::size_t eof_at = 0;

  // Works backwards from the end of the file: the last 128 bytes give the comment count, and that
  // count tells how far back the comment block begins.
  static SauceRead from(const std::string& file) {
    SauceRead s;
    if (file.size() < 128)
      return s;
    const std::string r = file.substr(file.size() - 128);
    if (r.substr(0, 7) != "SAUCE00")
      return s;
    // Strips trailing spaces and zero bytes alike, so either padding reads as the same text.
    const auto text = [&r](std::size_t at, std::size_t n) {
      std::string t = r.substr(at, n);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\0'))
        t.pop_back();
      return t;
    };
    // Starts at the highest byte: 50 00 in hexadecimal reads as 80. The cast to an unsigned byte
    // keeps values from 0x80 up from being sign-extended into the bits above.
    const auto number = [&r](std::size_t at, int n) {
      std::uint32_t v = 0;
      for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(r[at + static_cast<std::size_t>(i)]);
      return v;
    };
    s.found = true;
    s.title = text(7, 35);
    s.author = text(42, 20);
    s.group = text(62, 20);
    s.date = text(82, 8);
    s.file_size = number(90, 4);
    s.data_type = static_cast<int>(number(94, 1));
    s.file_type = static_cast<int>(number(95, 1));
    s.width = static_cast<int>(number(96, 2));
    s.lines = static_cast<int>(number(98, 2));
    s.comment_lines = static_cast<int>(number(104, 1));
    s.flags = static_cast<int>(number(105, 1));
    s.font = text(106, 22);
    std::size_t end = file.size() - 128;
    if (s.comment_lines > 0) {
      // One comment line makes a block of 5 + 64 = 69 bytes.
      const std::size_t block = 5 + 64 * static_cast<std::size_t>(s.comment_lines);
      if (end < block || file.substr(end - block, 5) != "COMNT")
        return SauceRead{};
      for (int i = 0; i < s.comment_lines; ++i) {
        std::string line = file.substr(end - block + 5 + 64 * static_cast<std::size_t>(i), 64);
        while (!line.empty() && line.back() == ' ')
          line.pop_back();
        s.comments.push_back(line);
      }
      end -= block;
    }
    // In a file of 1000 bytes with one comment line, `end` is 1000 - 128 - 69 = 803 and the mark
    // is at 802. The picture takes bytes 0 to 801, so its size equals the mark's offset.
    s.eof_at = end - 1;
    return s;
  }
};

TEST_F(Export, EveryPageEndsInASauceRecordForAVgaScreenThatBlinks) {
  std::set<std::string> titles;
  for (const Page& p : pages) {
    SCOPED_TRACE(p.file);
    const std::string file = read_all(folder() / p.file);
    const SauceRead s = SauceRead::from(file);
    ASSERT_TRUE(s.found);
    EXPECT_FALSE(s.title.empty());
    titles.insert(s.title);
    EXPECT_EQ(s.author, "Quorvel Software");
    ASSERT_EQ(s.comments.size(), 1u);
    EXPECT_NE(s.comments[0].find("Quorvel Software Productions"), std::string::npos);
    EXPECT_EQ(s.group, "Blackmarrowdelve BBS");
    EXPECT_EQ(s.date, "19950614");
    EXPECT_EQ(s.data_type, 1) << "character";
    EXPECT_EQ(s.file_type, 1) << "ANSI";
    EXPECT_EQ(s.width, 80);
    EXPECT_EQ(s.lines, 25);
    // Bit 0 is iCE colour, bits 1 and 2 the letter spacing, bits 3 and 4 the aspect. The three
    // values expected here make 2 x 2 + 1 x 8 = 12.
    EXPECT_EQ(s.flags & 1, 0) << "no iCE colour: the pages blink";
    EXPECT_EQ((s.flags >> 1) & 3, 2) << "9-pixel letter spacing";
    EXPECT_EQ((s.flags >> 3) & 3, 1) << "legacy aspect";
    EXPECT_EQ(s.font, "IBM VGA");
    // The recorded size counts the picture alone, without the mark, the comments or the record.
    EXPECT_EQ(s.file_size, s.eof_at);
    EXPECT_EQ(file[s.eof_at], '\x1a');
    // Only the picture before the mark: no other end-of-file byte.
    EXPECT_EQ(file.find('\x1a'), s.eof_at);
  }
  EXPECT_EQ(titles.size(), std::size(pages)) << "every page has its own title";
}

TEST_F(Export, FileIdDizIsAsciiWithinFortyFourByTwentyTwo) {
  const std::string diz = read_all(folder() / "FILE_ID.DIZ");
  ASSERT_FALSE(diz.empty());
  int lines = 0;
  std::size_t at = 0;
  while (at < diz.size()) {
    const std::size_t end = diz.find("\r\n", at);
    // The last line needs its CR LF as well, since a search that finds none fails here. The 44
    // columns below do not count those two bytes.
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    EXPECT_LE(end - at, 44u) << diz.substr(at, end - at);
    // Where char is signed, a byte from 0x80 up is negative and fails the lower bound; where it is
    // unsigned, it fails the upper one.
    for (std::size_t i = at; i < end; ++i)
      EXPECT_TRUE(diz[i] >= 0x20 && diz[i] < 0x7F) << "byte " << int{diz[i]};
    ++lines;
    at = end + 2;
  }
  EXPECT_LE(lines, 22);
  EXPECT_NE(diz.find("Blackmarrowdelve"), std::string::npos);
}

// Mode 19 as the demo's trace shows it: the palette after each moment at
// which it changed, the pixels as they stand then, and when.
struct Moment {
  // Milliseconds on the run's clock; the palette holds the machine's own DAC values, which go
  // through to_8bit before any comparison with a file.
  int t;
  std::array<std::array<std::uint8_t, 3>, 256> palette;
  std::vector<std::uint8_t> pixels;
};

// Replays the events into `now` and stores a copy whenever the palette differs from the last one
// stored. New pixels under an unchanged palette add no moment. `end_t` is written only when mode
// 19 is left, so callers preset it to -1.
std::vector<Moment> palette_changes(const support::Run& run, int& end_t) {
  std::vector<Moment> moments;
  Moment now{};
  bool in_mode_19 = false;
  const auto settle = [&] {
    if (moments.empty() || moments.back().palette != now.palette)
      moments.push_back(now);
  };
  for (const host::Json& e : run.events) {
    const std::string name = e.at("event");
    if (name == "start")
      continue;
    const int t = e.at("t");
    // A moment is stored only once time moves on, so changes at the same t count as one: twenty
    // DAC writes at t = 100 followed by one at 114 give a single moment at 100. It must come
    // before `now.t` is updated, or the moment would carry the later time.
    if (in_mode_19 && t > now.t)
      settle();
    now.t = t;
    if (name == "video_mode" && e.at("requested") == 19) {
      in_mode_19 = true;
      // Setting the mode starts from the default palette and a black-index screen, so DAC writes
      // before the first frame have a full state to change.
      now.palette = machine::default_palette();
      now.pixels.assign(320 * 200, 0);
    } else if (name == "video_mode" && in_mode_19) {
      in_mode_19 = false;
      end_t = t;
    } else if (name == "dac" && in_mode_19) {
      now.palette[e.at("index").get<std::size_t>()] =
          e.at("rgb").get<std::array<std::uint8_t, 3>>();
    } else if (name == "frame") {
      // A frame event carries its own palette, which cross-checks the one built up here from the
      // single DAC writes.
      const support::Picture p = support::Picture::from(e);
      now.pixels = p.pixels;
      EXPECT_EQ(p.palette, now.palette) << "at " << t;
    }
  }
  return moments;
}

// The run through the demo to its closing page.
constexpr const char* demo_keys = "\\r\\r\\r\\r2\\r\\r\\r\\r";

TEST_F(Export, TheGifHasAFrameAtEveryPaletteChangeInTheDemosTime) {
  const support::Run run = support::run_headless(demo_keys);
  int end_t = -1;
  const std::vector<Moment> moments = palette_changes(run, end_t);
  ASSERT_GT(moments.size(), 100u);
  // From the first moment stored to the leaving of mode 19: 65.25 seconds.
  EXPECT_EQ(end_t - moments.front().t, 65250);

  int error = 0;
  GifFileType* gif = DGifOpenFileName((folder() / "demo.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, 320);
  EXPECT_EQ(gif->SHeight, 200);
  ASSERT_EQ(static_cast<std::size_t>(gif->ImageCount), moments.size());

  // Kept from frame to frame, since a frame may cover only part of the screen.
  std::vector<Rgb8> canvas(320 * 200);
  int total_cs = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Moment& m = moments[static_cast<std::size_t>(i)];
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* map = image.ImageDesc.ColorMap;
    ASSERT_NE(map, nullptr) << "each frame has its own colour table";
    ASSERT_EQ(map->ColorCount, 256);
    for (int k = 0; k < 256; ++k) {
      const Rgb8 want = host::render::to_8bit(m.palette[static_cast<std::size_t>(k)]);
      const GifColorType got = map->Colors[k];
      ASSERT_EQ((Rgb8{got.Red, got.Green, got.Blue}), want) << "entry " << k;
    }
    GraphicsControlBlock control{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    // The last frame lasts until the demo leaves mode 19, as no later moment bounds it.
    const int next_t = i + 1 < gif->ImageCount ? moments[static_cast<std::size_t>(i) + 1].t : end_t;
    // GIF delays are in hundredths of a second. A gap of 14 ms is 1.4, so a delay of 1 or 2
    // passes.
    EXPECT_NEAR(control.DelayTime, (next_t - m.t) / 10.0, 1.0);
    total_cs += control.DelayTime;
    // Drawn over what the frames before left, the picture is the machine's.
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifColorType c = map->Colors[image.RasterBits[y * d.Width + x]];
        // Left and Top place the frame's rectangle on the canvas. Each raster pixel is painted as
        // it is: a transparent index in the control block is not looked at.
        canvas[static_cast<std::size_t>((d.Top + y) * 320 + d.Left + x)] = {c.Red, c.Green, c.Blue};
      }
    }
    int wrong = 0;
    // Compares the whole screen, not just the frame's rectangle, so a pixel outside it whose
    // colour the new palette changes counts as wrong.
    for (std::size_t p = 0; p < canvas.size(); ++p)
      wrong += canvas[p] != host::render::to_8bit(m.palette[m.pixels[p]]);
    ASSERT_EQ(wrong, 0);
  }
  // Each delay may be off by one, so the sum may be off by as many hundredths as there are frames.
  EXPECT_NEAR(total_cs, 6525, gif->ImageCount);
  std::printf("%d frames, %d hundredths in all\n", gif->ImageCount, total_cs);
  DGifCloseFile(gif, &error);
}

TEST_F(Export, TheFinaleIsAnIndexedPngOfItsHold) {
  const support::Run run = support::run_headless(demo_keys);
  int end_t = -1;
  const std::vector<Moment> moments = palette_changes(run, end_t);
  ASSERT_FALSE(moments.empty());
  // The hold: the background dark red and the lines bright green.
  const Moment* hold = nullptr;
  // There is no break: if several moments have these two colours, the last one is taken.
  for (const Moment& m : moments) {
    if (m.palette[0] == std::array<std::uint8_t, 3>{31, 0, 0} &&
        m.palette[2] == std::array<std::uint8_t, 3>{0, 62, 0})
      hold = &m;
  }
  ASSERT_NE(hold, nullptr);
  const std::string png = read_all(folder() / "demo-finale.png");
  // 8 bytes of signature and 25 of the IHDR chunk, so the offsets read below are within the file.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Big-endian width and height: 0x140 is 320, 0xC8 is 200. The length is given because the text
  // contains zero bytes.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xc8", 8)) << "320 x 200";
  EXPECT_EQ(png[25], 3) << "indexed colour";
  const host::render::Image picture = support::read_png(folder() / "demo-finale.png");
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(
          picture.at(x, y),
          host::render::to_8bit(hold->palette[hold->pixels[static_cast<std::size_t>(y * 320 + x)]]))
          << x << "," << y;
    }
  }
}

// After the closing page the added keys return to the menu and leave by choice 9, so the
// comparison run ends by itself. The files must match byte for byte, header included.
TEST_F(Export, TheSoundIsWhatWavWritesForARunThroughTheDemo) {
  const fs::path wav = work() / "through-the-demo.wav";
  ASSERT_EQ(shell(std::string(BMDINFO_PATH) + " --headless --keys '" + demo_keys +
                  "\\r\\r\\r\\r9\\r\\r' --wav " + wav.string() + " >/dev/null"),
            0);
  const std::string exported = read_all(folder() / "demo.wav");
  ASSERT_GT(exported.size(), 44u);
  EXPECT_EQ(exported.substr(0, 4), "RIFF");
  EXPECT_EQ(exported, read_all(wav));
  // 65.25 s of the demo at 44100 samples a second, 16 bits each.
  EXPECT_NEAR((exported.size() - 44) / 2 / 44100.0, 65.25, 0.06);
  fs::remove(wav);
}

// Comparing whole sets catches a missing file as well as a stray one, such as a temporary left
// behind.
TEST_F(Export, TheFolderHoldsTheExportsFilesAndNothingElse) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder()))
    names.insert(entry.path().filename().string());
  std::set<std::string> expected = {"FILE_ID.DIZ", "demo.gif", "demo-finale.png", "demo.wav"};
  for (const Page& p : pages)
    expected.insert(p.file);
  EXPECT_EQ(names, expected);
}

TEST(ExportRefused, AFileThatCannotBeWrittenWholeEndsWithStatusTwoAndLeavesOthersAlone) {
  struct Case {
    const char* name;  // made a directory, or a link to a full disk
    bool full_disk;
  };
  // The directory makes opening the file fail; the link to /dev/full opens, but writing to it
  // fails for lack of space. demo.gif is tried both ways.
  const Case cases[] = {
      {"01-title.ans", false},   {"15-no-vga.ans", true}, {"FILE_ID.DIZ", true}, {"demo.gif", true},
      {"demo-finale.png", true}, {"demo.wav", true},      {"demo.gif", false},
  };
  const fs::path folder =
      fs::temp_directory_path() / ("bmdinfo_export_refused_" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself and does not follow it, so /dev/full is untouched between cases.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Stands for a file of the user's own: a refused export must leave it as it was.
    std::ofstream(folder / "notes.txt") << "mine";
    if (c.full_disk)
      fs::create_symlink("/dev/full", folder / c.name);
    else
      fs::create_directory(folder / c.name);
    const Exported e = run_export(folder);
    EXPECT_EQ(e.status, 2);
    EXPECT_NE(e.err.find(c.name), std::string::npos) << e.err;
    EXPECT_EQ(read_all(folder / "notes.txt"), "mine");
  }
  // Last case: the folder's name is taken by a plain file, so the folder itself cannot be made.
  fs::remove_all(folder);
  std::ofstream(folder) << "a file";
  const Exported e = run_export(folder);
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.err.find("cannot make the export folder"), std::string::npos) << e.err;
  fs::remove(folder);
}

}  // namespace
