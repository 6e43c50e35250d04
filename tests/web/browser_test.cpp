// The page in a real browser: fed the screens of a headless run through the
// server and its messages, it must draw each exactly as the headless
// screenshot of it, and keys typed in it must reach the server as the codes
// the window gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "host/render/layout.hpp"
#include "support/headless_run.hpp"
#include "support/pictures.hpp"
#include "web/compare.hpp"
#include "web/devtools.hpp"
#include "web/loopback_server.hpp"
#include "web/tone.hpp"

namespace {

namespace fs = std::filesystem;
using host::render::Image;

// One screen of the run as the machine held it, and its screenshot.
struct Shot {
  std::string event;
  machine::VideoMode mode = machine::VideoMode::text;
  std::array<std::uint8_t, machine::screen_image_bytes> text{};
  machine::Position cursor;
  std::array<std::uint8_t, machine::vga_width * machine::vga_height> pixels{};
  machine::Palette palette{};
  fs::path png;

  host::render::ScreenView view() const { return {mode, text, cursor, pixels, &palette}; }
};

// Title, banner, the menu, choice 2: the demo's pages and its mode 19
// frames, then 9 and the credits.
constexpr const char* demo_keys = "\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r";

// The run's screens, its speaker's switches as the server sends them, and
// its sound file.
struct Recorded {
  std::vector<Shot> shots;
  std::vector<host::web::Message> speaker;
  fs::path wav;
};

using Pixels = std::array<std::uint8_t, machine::vga_width * machine::vga_height>;

// Whether `pixels` through `palette` is the picture `png`.
bool pictures(const Pixels& pixels, const machine::Palette& palette, const Image& png) {
  if (png.width != machine::vga_width || png.height != machine::vga_height)
    return false;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const auto c = host::render::to_8bit(palette[pixels[i]]);
    if (c.r != png.rgb[3 * i] || c.g != png.rgb[3 * i + 1] || c.b != png.rgb[3 * i + 2])
      return false;
  }
  return true;
}

// Every key wait's screenshot, and every `frame_step`th of mode 19's, with
// the machine's screen each shows. A key wait's screen is in its trace
// event. Mode 19's pictures are taken at the ends of ticks, which the trace
// does not mark, so each is found among the states the trace's palette
// writes and frames pass through, in order: the palette then, and the
// pixels of the last frame or of the next (drawn before the tick's end but
// framed at a later palette write).
Recorded headless_run(const fs::path& folder, std::size_t frame_step) {
  const fs::path trace = folder / "trace.jsonl";
  const fs::path shots_folder = folder / "shots";
  Recorded run;
  run.wav = folder / "run.wav";
  const std::string command = std::string(BMDINFO_PATH) + " --headless --keys '" + demo_keys +
                              "' --trace " + trace.string() + " --screenshots " +
                              shots_folder.string() + " --wav " + run.wav.string() + " > /dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("the headless run failed: " + command);

  std::vector<host::Json> key_waits;
  std::vector<Pixels> frames(1);  // frames[0]: every pixel 0, as mode 19 starts
  struct State {
    machine::Palette palette;
    std::size_t frame;  // in frames
  };
  std::vector<State> states;
  std::ifstream in(trace);
  std::string line;
  machine::Palette palette{};
  std::size_t frame = 0;
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    const auto event = host::Json::parse(line);
    const std::string kind = event.at("event");
    if (kind == "speaker") {
      // The trace gives the program's milliseconds; the page wants ticks.
      const double ms = event.at("t");
      run.speaker.push_back(host::web::speaker_message(
          event.at("on"), event.at("divisor"),
          static_cast<std::uint64_t>(std::llround(ms * machine::timer_input_hz / 65536000.0))));
    } else if (kind == "key_wait") {
      key_waits.push_back(event);
    } else if (kind == "video_mode" && event.at("requested") == 19) {
      palette = machine::default_palette();
      frame = 0;
      states.push_back({palette, frame});
    } else if (kind == "dac") {
      const auto rgb = event.at("rgb").get<std::array<int, 3>>();
      palette[event.at("index").get<std::size_t>()] = {static_cast<std::uint8_t>(rgb[0]),
                                                       static_cast<std::uint8_t>(rgb[1]),
                                                       static_cast<std::uint8_t>(rgb[2])};
      states.push_back({palette, frame});
    } else if (kind == "frame") {
      const auto picture = support::Picture::from(event);
      frames.emplace_back();
      std::copy(picture.pixels.begin(), picture.pixels.end(), frames.back().begin());
      frame = frames.size() - 1;
      states.push_back({palette, frame});
    }
  }

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(shots_folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::size_t key_wait = 0, frame_shots = 0, state = 0;
  for (const fs::path& file : files) {
    Shot shot;
    shot.png = file;
    if (file.filename().string().ends_with("-key_wait.png")) {
      const auto& event = key_waits.at(key_wait++);
      shot.event = "key_wait";
      if (event.at("mode") == "text") {
        const auto screen = support::Screen::from(event);
        shot.text = screen.cells;
        shot.cursor = {screen.cursor[0], screen.cursor[1]};
      } else {
        const auto picture = support::Picture::from(event);
        shot.mode = machine::VideoMode::vga;
        std::copy(picture.pixels.begin(), picture.pixels.end(), shot.pixels.begin());
        shot.palette = picture.palette;
      }
      run.shots.push_back(std::move(shot));
      continue;
    }
    if (frame_shots++ % frame_step != 0)
      continue;
    const Image png = support::read_png(file);
    bool found = false;
    for (; state < states.size() && !found; ++state) {
      const State& s = states[state];
      for (std::size_t f = s.frame; f < std::min(frames.size(), s.frame + 2) && !found; ++f) {
        if (pictures(frames[f], s.palette, png)) {
          found = true;
          shot.pixels = frames[f];
          shot.palette = s.palette;
        }
      }
    }
    if (!found)
      throw std::runtime_error("no state of the trace is the picture " + file.string());
    --state;  // the next picture may show the same state
    shot.event = "frame";
    shot.mode = machine::VideoMode::vga;
    run.shots.push_back(std::move(shot));
  }
  return run;
}

// Hands the session the screens one at a time as the test asks for them,
// and keeps what the page sends.
struct Feed {
  std::mutex mutex;
  std::condition_variable changed;
  const std::vector<Shot>* shots = nullptr;
  int wanted = -1;   // the shot the page should show
  int shown = -1;    // the shot whose messages went out
  int messages = 0;  // how many went out in all
  bool finished = false;
  std::string goodbye;  // the close's reason, once finished
  std::vector<host::web::PageMessage> from_page;
  std::vector<host::web::Message> extra;  // to send as they are

  void session(host::web::WebLink& link) {
    host::web::ScreenEncoder encoder;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (link.open() && std::chrono::steady_clock::now() < until) {
      int next = -1;
      {
        std::unique_lock lock(mutex);
        if (finished)
          break;
        if (wanted != shown)
          next = wanted;
      }
      std::vector<host::web::Message> more;
      {
        std::lock_guard lock(mutex);
        more.swap(extra);
      }
      for (const auto& m : more)
        link.send(m);
      if (next >= 0) {
        std::vector<host::web::Message> out;
        encoder.update((*shots)[static_cast<std::size_t>(next)].view(), {}, out);
        for (const auto& m : out)
          link.send(m);
        std::lock_guard lock(mutex);
        shown = next;
        messages += static_cast<int>(out.size());
        changed.notify_all();
      }
      if (auto m = link.receive(std::chrono::milliseconds(10))) {
        std::lock_guard lock(mutex);
        from_page.push_back(*m);
        changed.notify_all();
      }
    }
    std::lock_guard lock(mutex);
    link.close(goodbye);
  }

  // The number of messages sent once shot `i` is out.
  int show(int i) {
    std::unique_lock lock(mutex);
    wanted = i;
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return shown == i; });
    return shown == i ? messages : -1;
  }
};

using web_test::image_of;
using web_test::mismatch;

class WebBrowser : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        new fs::path(fs::temp_directory_path() / ("bmd-web-test-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    run_ = new Recorded(headless_run(*folder_, frame_step));
    shots_ = &run_->shots;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*folder_, ec);
    delete run_;
    delete folder_;
  }

  void SetUp() override {
    feed_.shots = shots_;
    server_ = std::make_unique<web_test::LoopbackServer>(
        [this](host::web::WebLink& link) { feed_.session(link); });
  }
  void TearDown() override {
    {
      std::lock_guard lock(feed_.mutex);
      feed_.finished = true;
    }
    browser_.reset();
    server_.reset();
  }

  // The page at `width` x `height`, `scale` device pixels a CSS pixel.
  std::string open(int width, int height, double scale = 1) {
    browser_ = std::make_unique<web_test::Browser>();
    const std::string url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
    const auto page = browser_->open_page(url, width, height, true, scale);
    EXPECT_TRUE(browser_->wait_for(page, "typeof bmdPage === 'object'")) << "the page loaded";
    browser_->evaluate(page, "bmdPage.holdBlink(true)");
    return page;
  }

  // A page of `width` x `height` CSS pixels at three device pixels each, as
  // phones have, shows the title filling the area one way (to a pixel of
  // its 4:3 rounding), as the window would place and scale it.
  void expect_phone_filled(int width, int height) {
    const auto page = open(width, height, 3);
    show(page, 0);
    const Image want = support::read_png((*shots_)[0].png);
    const auto shown = browser_->evaluate(page, "bmdPage.shown()");
    const int canvas_width = shown["canvas"][0], canvas_height = shown["canvas"][1];
    const auto rect = host::render::picture_rect(canvas_width, canvas_height);
    ASSERT_EQ(shown["rect"], (web_test::Json{rect.x, rect.y, rect.width, rect.height}));
    EXPECT_GT(canvas_width, 2 * width) << "device pixels";
    EXPECT_TRUE(rect.width >= canvas_width - 1 || rect.height == canvas_height)
        << rect.width << " x " << rect.height << " in " << canvas_width << " x " << canvas_height;
    EXPECT_EQ(
        mismatch(support::scaled(want, rect), image_of(rect.width, rect.height, shown["rgb"])), "");
  }

  // Shows shot `i` and waits until the page has taken it in.
  void show(const std::string& page, int i) {
    const int messages = feed_.show(i);
    ASSERT_GE(messages, 0) << "shot " << i << " was not sent";
    ASSERT_TRUE(browser_->wait_for(page, "bmdPage.received() >= " + std::to_string(messages)))
        << "shot " << i << " did not arrive";
  }

  // One in this many of mode 19's pictures is drawn in the browser.
  static constexpr std::size_t frame_step = 12;
  static fs::path* folder_;
  static Recorded* run_;
  static std::vector<Shot>* shots_;
  Feed feed_;
  std::unique_ptr<web_test::LoopbackServer> server_;
  std::unique_ptr<web_test::Browser> browser_;
};

fs::path* WebBrowser::folder_ = nullptr;
Recorded* WebBrowser::run_ = nullptr;
std::vector<Shot>* WebBrowser::shots_ = nullptr;

TEST_F(WebBrowser, EveryKeyWaitAndTheDemosPicturesAreDrawnAsTheirScreenshots) {
  const auto& shots = *shots_;
  // The title (whose cells blink), the menu, the demo's pages, and one in
  // frame_step of its pictures as the palette lights and fades them.
  ASSERT_GE(shots.size(), 20u);
  int frames = 0;
  for (const Shot& s : shots)
    frames += s.event == "frame";
  ASSERT_GE(frames, 50);
  // Two times the 400 lines and more fit the picture area, with bars beside.
  const auto page = open(1400, 900);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    show(page, static_cast<int>(i));
    const Image want = support::read_png(shots[i].png);
    ASSERT_GT(want.width, 0) << shots[i].png;
    const auto native = browser_->evaluate(page, "bmdPage.native()");
    EXPECT_EQ(mismatch(want, image_of(native["width"], native["height"], native["rgb"])), "")
        << "shot " << i << " (" << shots[i].event << ") at the adapter's size";
    const auto shown = browser_->evaluate(page, "bmdPage.shown()");
    const auto rect = host::render::picture_rect(shown["canvas"][0], shown["canvas"][1]);
    ASSERT_EQ(shown["rect"], (web_test::Json{rect.x, rect.y, rect.width, rect.height}));
    EXPECT_GE(rect.height, 800) << "two scan lines a line";
    EXPECT_EQ(
        mismatch(support::scaled(want, rect), image_of(rect.width, rect.height, shown["rgb"])), "")
        << "shot " << i << " (" << shots[i].event << ") as shown";
  }
}

TEST_F(WebBrowser, ASmallPageShowsTheLargest43PictureAndBlinks) {
  const auto page = open(700, 560);
  show(page, 0);
  const Image want = support::read_png((*shots_)[0].png);
  const auto shown = browser_->evaluate(page, "bmdPage.shown()");
  const auto rect = host::render::picture_rect(shown["canvas"][0], shown["canvas"][1]);
  ASSERT_EQ(shown["rect"], (web_test::Json{rect.x, rect.y, rect.width, rect.height}));
  EXPECT_LT(rect.height, 800);
  EXPECT_EQ(mismatch(support::scaled(want, rect), image_of(rect.width, rect.height, shown["rgb"])),
            "");
  // With blinking cells hidden, the title differs from its screenshot only
  // where cells blink; then shown again, it is the screenshot once more.
  browser_->evaluate(page, "bmdPage.holdBlink(false)");
  const auto hidden = browser_->evaluate(page, "bmdPage.native()");
  EXPECT_NE(mismatch(want, image_of(hidden["width"], hidden["height"], hidden["rgb"])), "");
  browser_->evaluate(page, "bmdPage.holdBlink(true)");
  const auto again = browser_->evaluate(page, "bmdPage.native()");
  EXPECT_EQ(mismatch(want, image_of(again["width"], again["height"], again["rgb"])), "");
}

// A screen to show a blink switch's edges: blinking full blocks in the
// corners, a block of them two rows high amid cells that do not blink but
// show (whose rows and columns the scaling blends with theirs), blinking
// line-drawing codes that fill their ninth column, and the cursor beside a
// blinking cell on the bottom row.
Shot blink_edges() {
  machine::TextBuffer text;
  constexpr std::uint8_t block = 0xDB, blink = 0x80;
  for (const machine::Position p : {machine::Position{1, 1}, {1, 80}, {25, 1}, {25, 80}})
    text.set_cell(p, block, blink | 0x1E);
  for (int column = 39; column <= 43; ++column) {
    text.set_cell({11, column}, block, 0x09);
    text.set_cell({14, column}, block, 0x0A);
    for (const int row : {12, 13})
      text.set_cell({row, column}, block, column == 39 || column == 43 ? 0x0C : blink | 0x4F);
  }
  text.set_cell({12, 44}, 0xC4, blink | 0x0B);
  text.set_cell({12, 45}, 0xC5, blink | 0x0B);
  Shot shot;
  std::copy(text.bytes().begin(), text.bytes().end(), shot.text.begin());
  shot.cursor = {25, 79};
  return shot;
}

// A blink switch redraws only the cells that blink and the cursor's, and
// at both phases the page shows what the renderer draws.
TEST_F(WebBrowser, ABlinkSwitchRedrawsInPartWhatTheRendererDraws) {
  static const std::vector<Shot> shots = {blink_edges()};
  feed_.shots = &shots;
  machine::TextBuffer text;
  text.copy_from(shots[0].text);
  const auto page = open(1000, 700);
  show(page, 0);
  web_test::expect_blink_switches_drawn_in_part(
      *browser_, page, "the blinking edges",
      [&](bool on, const web_test::Json& shown, const std::string& where) {
        Image want;
        host::render::render_text(text, shots[0].cursor, on, want);
        const auto rect = host::render::picture_rect(shown["canvas"][0], shown["canvas"][1]);
        EXPECT_EQ(
            mismatch(support::scaled(want, rect), image_of(rect.width, rect.height, shown["rgb"])),
            "")
            << where << ", blinking cells " << (on ? "shown" : "hidden");
      });
}

TEST_F(WebBrowser, APhonesPageFillsItsWidthUpright) {
  expect_phone_filled(390, 844);
}

TEST_F(WebBrowser, APhonesPageFillsItsHeightOnItsSide) {
  expect_phone_filled(844, 390);
}

TEST_F(WebBrowser, KeysTypedAndTapsInThePageReachTheServerAsTheWindowsCodes) {
  const auto page = open(1000, 700);
  show(page, 0);
  struct Typed {
    web_test::Json event;
    std::vector<int> codes;  // empty: the break key
  };
  const std::vector<Typed> typed = {
      {{{"key", "7"}, {"code", "Digit7"}, {"text", "7"}}, {'7'}},
      {{{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}}, {13}},
      {{{"key", "ArrowUp"}, {"code", "ArrowUp"}, {"windowsVirtualKeyCode", 38}}, {0, 72}},
      {{{"key", "F10"}, {"code", "F10"}, {"windowsVirtualKeyCode", 121}}, {0, 68}},
      {{{"key", "é"}, {"code", "KeyE"}, {"text", "é"}}, {0x82}},
      {{{"key", "Escape"}, {"code", "Escape"}, {"windowsVirtualKeyCode", 27}}, {27}},
      {{{"key", "b"}, {"code", "KeyB"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 66}}, {2}},
      // Ctrl-C is its code, which the machine takes as the break; Ctrl-Break has none.
      {{{"key", "c"}, {"code", "KeyC"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 67}}, {3}},
      {{{"key", "Cancel"}, {"code", "Pause"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 3}}, {}},
  };
  for (const Typed& t : typed)
    browser_->press(page, t.event);
  // On a touch screen: a tap on the picture is Enter, a button its digit.
  browser_->call("Emulation.setTouchEmulationEnabled", {{"enabled", true}}, page);
  browser_->call("Input.dispatchTouchEvent",
                 {{"type", "touchStart"}, {"touchPoints", {{{"x", 500}, {"y", 300}}}}}, page);
  browser_->call("Input.dispatchTouchEvent",
                 {{"type", "touchEnd"}, {"touchPoints", web_test::Json::array()}}, page);
  browser_->evaluate(page, "document.querySelector('#touch-keys [data-code=\"53\"]').click()");
  const std::size_t expected = typed.size() + 2;
  std::unique_lock lock(feed_.mutex);
  feed_.changed.wait_for(lock, std::chrono::seconds(10), [&] {
    std::size_t keys = 0;
    for (const auto& m : feed_.from_page)
      keys += !std::holds_alternative<host::web::SizeMessage>(m);
    return keys >= expected;
  });
  std::vector<std::vector<int>> got;
  bool size_sent = false;
  for (const auto& m : feed_.from_page) {
    if (const auto* k = std::get_if<host::web::KeyMessage>(&m)) {
      std::vector<int> codes;
      for (std::size_t i = 0; i < k->key.code_count(); ++i)
        codes.push_back(k->key.code(i));
      got.push_back(codes);
    } else if (std::holds_alternative<host::web::BreakMessage>(m)) {
      got.push_back({});
    } else {
      size_sent = true;
    }
  }
  std::vector<std::vector<int>> want;
  for (const Typed& t : typed)
    want.push_back(t.codes);
  want.push_back({13});
  want.push_back({'5'});
  EXPECT_EQ(got, want);
  EXPECT_TRUE(size_sent);
}

// The page says why the board closed the line (a time limit's goodbye), and
// calls again when asked.
TEST_F(WebBrowser, AClosedConnectionSaysWhyAndCallsAgain) {
  const auto page = open(800, 600);
  show(page, 0);
  EXPECT_EQ(browser_->evaluate(page, "document.getElementById('gone').hidden"), true);
  {
    std::lock_guard lock(feed_.mutex);
    feed_.finished = true;
    feed_.goodbye = "Your time is up. Goodbye from Blackmarrowdelve!";
  }
  ASSERT_TRUE(browser_->wait_for(page, "!document.getElementById('gone').hidden"));
  EXPECT_EQ(browser_->evaluate(page, "document.getElementById('gone-text').textContent"),
            "Your time is up. Goodbye from Blackmarrowdelve!");
  {
    std::lock_guard lock(feed_.mutex);
    feed_.finished = false;
    feed_.shown = -1;
  }
  browser_->evaluate(page, "document.getElementById('again').click()");
  // A second session, which starts from nothing and shows the screen again.
  const int messages = feed_.show(0);
  ASSERT_GT(messages, 0);
  EXPECT_TRUE(browser_->wait_for(page, "document.getElementById('gone').hidden"));
  EXPECT_EQ(server_->sessions(), 2);
}

}  // namespace

namespace {

TEST_F(WebBrowser, TheDemosToneRenderedInThePageIsTheHeadlessSound) {
  const auto page = open(800, 600);
  show(page, 0);
  ASSERT_FALSE(run_->speaker.empty());
  const int before = browser_->evaluate(page, "bmdPage.received()");
  {
    std::lock_guard lock(feed_.mutex);
    feed_.extra = run_->speaker;
  }
  ASSERT_TRUE(browser_->wait_for(
      page, "bmdPage.received() >= " + std::to_string(before + run_->speaker.size())));
  constexpr double lead = 0.5;
  const auto rendered = web_test::rendered_in_page(*browser_, page, 44100, lead, 0.5);
  web_test::expect_the_demos_tone(run_->wav, rendered, lead);
}

}  // namespace
