// The whole program in the browser page, over each of the page's two
// transports: --web's session at the other end of a WebSocket, or the
// program in the page itself (the WebAssembly build's static page, from a
// static server on loopback and as the one file opened from disk). Keys
// typed in the page, it must show what the headless host shows for the
// same keys: every key wait's screen, one in twelve of the demo's pictures,
// the demo's tone, and the same end. The program runs on the virtual clock
// (the page's tests' option for the module), so that every run is the same.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/render/layout.hpp"
#include "host/web/session.hpp"
#include "support/pictures.hpp"
#include "web/compare.hpp"
#include "web/devtools.hpp"
#include "web/loopback_server.hpp"
#include "web/static_server.hpp"
#include "web/tone.hpp"

namespace {

namespace fs = std::filesystem;
using host::render::Image;
using web_test::Json;

enum class Transport { websocket, static_server, single_file };

std::string name_of(Transport t) {
  switch (t) {
    case Transport::websocket:
      return "WebSocket";
    case Transport::static_server:
      return "StaticServer";
    case Transport::single_file:
      return "SingleFile";
  }
  return "unknown";
}

void PrintTo(Transport t, std::ostream* out) {
  *out << name_of(t);
}

std::string transport_name(const testing::TestParamInfo<Transport>& info) {
  return name_of(info.param);
}

const fs::path web_static = fs::path(WASM_BUILD) / "web-static";

// A key typed in the page (DevTools' key event, without its type) and the
// codes the program must get for it.
struct Typed {
  Json event;
  std::vector<int> codes;
};

Typed enter() {
  return {{{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}},
          {13}};
}

Typed digit(char d) {
  const std::string s(1, d);
  return {{{"key", s}, {"code", "Digit" + s}, {"text", s}}, {d}};
}

// The headless key script of `typed`'s codes.
std::string script_of(const std::vector<Typed>& typed) {
  std::string script;
  for (const Typed& t : typed) {
    for (const int code : t.codes) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", code);
      script += escape;
    }
  }
  return script;
}

// A tour through every page: the title, the banner and the menu, each
// choice and its pages, the demo (2), then 9 and what follows it, where
// the program ends by itself.
std::vector<Typed> tour() {
  std::vector<Typed> keys;
  for (const char c : std::string("\r\r\r\r1\r\r\r\r3\r\r4\r\r5\r\r6\r\r7\r\r8\r\r\r\r2"
                                  "\r\r\r\r\r\r\r\r9\r\r"))
    keys.push_back(c == '\r' ? enter() : digit(c));
  return keys;
}

// A headless run's screenshots, key waits and pictures each in order, and its sound.
struct Headless {
  std::vector<fs::path> key_waits;
  std::vector<fs::path> frames;
  fs::path wav;
  int status = -1;
};

Headless headless_run(const fs::path& folder, const std::string& script) {
  Headless run;
  const fs::path shots = folder / "shots";
  run.wav = folder / "run.wav";
  const std::string command = std::string(BMDINFO_PATH) + " --headless --keys '" + script +
                              "' --screenshots " + shots.string() + " --wav " + run.wav.string() +
                              " > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(shots))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files)
    (f.filename().string().ends_with("-key_wait.png") ? run.key_waits : run.frames).push_back(f);
  return run;
}

// FNV-1a of a picture's RGB bytes, as the page logs its mode 19 pictures.
std::uint32_t picture_hash(const Image& image) {
  std::uint32_t h = 0x811c9dc5u;
  for (const std::uint8_t b : image.rgb)
    h = (h ^ b) * 0x01000193u;
  return h;
}

// --web's session for a page, on the virtual clock, telling at each key
// wait how many messages it has sent.
class WatchedSession : public host::web::WebSession {
 public:
  WatchedSession(host::web::WebLink& link, std::function<void(std::uint64_t)> told)
      : WebSession(link, host::ClockKind::virtual_clock), told_(std::move(told)) {}

 protected:
  void waiting(const machine::Machine&) override { told_(messages_sent()); }

 private:
  std::function<void(std::uint64_t)> told_;
};

// The WebSocket's other end: the program run for each page that calls, and
// what the test needs to know of it, counted over all its runs as the page
// counts what it receives.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  // The messages sent before each key wait's, since the first run began.
  std::vector<std::uint64_t> waits;
  std::vector<int> statuses;
  std::uint64_t earlier_runs = 0;

  void session(host::web::WebLink& link) {
    std::uint64_t before;
    {
      std::lock_guard lock(mutex);
      before = earlier_runs;
    }
    WatchedSession s(link, [&](std::uint64_t sent) {
      std::lock_guard lock(mutex);
      waits.push_back(before + sent);
      changed.notify_all();
    });
    const auto end = host::run(s, {true, true}, {&s});
    std::lock_guard lock(mutex);
    earlier_runs = before + s.messages_sent();
    statuses.push_back(end.status);
    changed.notify_all();
  }
};

using web_test::image_of;
using web_test::mismatch;

class ProgramPage : public testing::TestWithParam<Transport> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("bmd-program-page-test-" + std::to_string(::getpid())));
    fs::create_directories(*folder_ / "tour");
    tour_ = new Headless(headless_run(*folder_ / "tour", script_of(tour())));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*folder_, ec);
    delete tour_;
    delete folder_;
  }

  void SetUp() override {
    switch (GetParam()) {
      case Transport::websocket:
        server_ = std::make_unique<web_test::LoopbackServer>(
            [this](host::web::WebLink& link) { board_.session(link); });
        return;
      case Transport::static_server:
      case Transport::single_file:
        if (!fs::exists(web_static / "index.html") || !fs::exists(web_static / "bmdinfo.html"))
          GTEST_SKIP() << "the static page is not built: " << web_static
                       << " is missing (cmake --preset wasm && cmake --build --preset wasm, "
                          "after the release build)";
        if (GetParam() == Transport::static_server)
          static_ = std::make_unique<web_test::StaticServer>(web_static);
        return;
    }
  }
  void TearDown() override {
    browser_.reset();
    server_.reset();
    static_.reset();
  }

  bool module() const { return GetParam() != Transport::websocket; }

  std::string url() const {
    switch (GetParam()) {
      case Transport::websocket:
        return "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
      case Transport::static_server:
        return static_->url();
      case Transport::single_file:
        return "file://" + fs::absolute(web_static / "bmdinfo.html").string();
    }
    return {};
  }

  // The page at `width` x `height`, the program on the virtual clock;
  // `before_load`, more of the tests' script before the page's own.
  std::string open(int width, int height, bool test_hooks = true,
                   const std::string& before_load = {}) {
    browser_ = std::make_unique<web_test::Browser>();
    const auto page = browser_->open_page(url(), width, height, test_hooks, 1,
                                          "window.bmdPageClock = 'virtual';" + before_load);
    if (test_hooks) {
      EXPECT_TRUE(browser_->wait_for(page, "typeof bmdPage === 'object'")) << "the page loaded";
      browser_->evaluate(page, "bmdPage.holdBlink(true)");
    }
    return page;
  }

  // Whether, within a bounded while, the program has reached its `n`th key
  // wait since the page opened and the page has taken in its screen.
  bool at_key_wait(const std::string& page, std::size_t n) {
    if (module())
      return browser_->wait_for(page, "bmdPage.keyWaits() >= " + std::to_string(n));
    std::uint64_t messages = 0;
    {
      std::unique_lock lock(board_.mutex);
      if (!board_.changed.wait_for(lock, std::chrono::seconds(20),
                                   [&] { return board_.waits.size() >= n; }))
        return false;
      messages = board_.waits[n - 1];
    }
    return browser_->wait_for(page, "bmdPage.received() >= " + std::to_string(messages));
  }

  // How the program's `run`th run ended, once it has within a bounded while.
  std::optional<int> ended(const std::string& page, std::size_t run) {
    if (module()) {
      if (!browser_->wait_for(page, "bmdPage.exitStatus() !== null"))
        return std::nullopt;
      return browser_->evaluate(page, "bmdPage.exitStatus()").get<int>();
    }
    std::unique_lock lock(board_.mutex);
    if (!board_.changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return board_.statuses.size() >= run; }))
      return std::nullopt;
    return board_.statuses[run - 1];
  }

  void type(const std::string& page, const Typed& t) { browser_->press(page, t.event); }

  // The page's picture at the adapter's size against `png`: empty if the same.
  std::string drawn_unlike(const std::string& page, const fs::path& png) {
    const auto native = browser_->evaluate(page, "bmdPage.native()");
    return mismatch(support::read_png(png),
                    image_of(native["width"], native["height"], native["rgb"]));
  }

  static fs::path* folder_;
  static Headless* tour_;
  Board board_;
  std::unique_ptr<web_test::LoopbackServer> server_;
  std::unique_ptr<web_test::StaticServer> static_;
  std::unique_ptr<web_test::Browser> browser_;
};

fs::path* ProgramPage::folder_ = nullptr;
Headless* ProgramPage::tour_ = nullptr;

TEST_P(ProgramPage, TheTourShowsEveryScreenPictureAndToneAsHeadless) {
  const auto keys = tour();
  const Headless& want = *tour_;
  ASSERT_EQ(want.status, 0);
  ASSERT_EQ(want.key_waits.size(), keys.size()) << "a key wait for each key of the tour";
  ASSERT_GE(want.frames.size(), 600u) << "the demo's pictures";
  // A whole multiple of the 400 lines fits the picture area, with bars beside.
  const auto page = open(1400, 900);
  browser_->evaluate(page, "bmdPage.logPictures(true)");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(at_key_wait(page, i + 1)) << "key wait " << i + 1;
    EXPECT_EQ(drawn_unlike(page, want.key_waits[i]), "") << "key wait " << i + 1;
    const auto shown = browser_->evaluate(page, "bmdPage.shown()");
    const auto rect = host::render::picture_rect(shown["canvas"][0], shown["canvas"][1]);
    ASSERT_EQ(shown["rect"], (Json{rect.x, rect.y, rect.width, rect.height}));
    EXPECT_GE(rect.height, 800) << "two scan lines a line";
    EXPECT_EQ(mismatch(support::scaled(support::read_png(want.key_waits[i]), rect),
                       image_of(rect.width, rect.height, shown["rgb"])),
              "")
        << "key wait " << i + 1 << " as shown";
    type(page, keys[i]);
  }
  // 9 ends the program by itself: the page keeps its last screen.
  EXPECT_EQ(ended(page, 1), 0);
  EXPECT_TRUE(browser_->wait_for(page, "!document.getElementById('gone').hidden"));
  EXPECT_EQ(drawn_unlike(page, want.key_waits.back()), "") << "the last screen";

  // One in twelve of the demo's pictures, in the order headless took them,
  // among those the page drew.
  const auto drawn =
      browser_->evaluate(page, "bmdPage.pictures()").get<std::vector<std::uint32_t>>();
  std::size_t at = 0, found = 0;
  for (std::size_t f = 0; f < want.frames.size(); f += 12) {
    const auto hash = picture_hash(support::read_png(want.frames[f]));
    while (at < drawn.size() && drawn[at] != hash)
      ++at;
    EXPECT_LT(at, drawn.size()) << "the demo's picture " << want.frames[f];
    if (at == drawn.size())
      break;
    ++found;
  }
  EXPECT_EQ(found, (want.frames.size() + 11) / 12);

  constexpr double lead = 0.5;
  const auto rendered = web_test::rendered_in_page(*browser_, page, 44100, lead, 0.5);
  web_test::expect_the_demos_tone(want.wav, rendered, lead);
}

TEST_P(ProgramPage, KeysTypedInThePageReachTheProgramAsTheWindowsCodes) {
  // To the menu, whose key wait echoes what it reads and asks again for
  // anything but a choice; then a choice by the touch row, and Ctrl-C.
  std::vector<Typed> keys = {enter(), enter(), enter(), enter()};
  const std::vector<Typed> at_the_menu = {
      {{{"key", "ArrowUp"}, {"code", "ArrowUp"}, {"windowsVirtualKeyCode", 38}}, {0, 72}},
      {{{"key", "F10"}, {"code", "F10"}, {"windowsVirtualKeyCode", 121}}, {0, 68}},
      {{{"key", "é"}, {"code", "KeyE"}, {"text", "é"}}, {0x82}},
      {{{"key", "q"}, {"code", "KeyQ"}, {"text", "q"}}, {'q'}},
      {{{"key", "Escape"}, {"code", "Escape"}, {"windowsVirtualKeyCode", 27}}, {27}},
      {{{"key", "b"}, {"code", "KeyB"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 66}}, {2}},
      {{{"key", "Home"}, {"code", "Home"}, {"windowsVirtualKeyCode", 36}}, {0, 71}},
      {{{"key", "Delete"}, {"code", "Delete"}, {"windowsVirtualKeyCode", 46}}, {0, 83}},
      enter(),
  };
  keys.insert(keys.end(), at_the_menu.begin(), at_the_menu.end());
  // The touch row's 5 chooses page 5, where Ctrl-C (its code, which the
  // machine takes as the break) ends the program.
  const Typed five_by_touch{{}, {'5'}};
  const Typed ctrl_c{
      {{"key", "c"}, {"code", "KeyC"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 67}}, {3}};
  std::vector<Typed> all = keys;
  all.push_back(five_by_touch);
  all.push_back(ctrl_c);
  fs::create_directories(*folder_ / "keys");
  const Headless want = headless_run(*folder_ / "keys", script_of(all));
  ASSERT_EQ(want.status, 130);

  const auto page = open(1000, 700);
  std::size_t waits = 0;
  for (const Typed& t : all) {
    // Each code is read at a key wait of its own; the program sleeps at the
    // first with nothing typed ahead.
    ASSERT_TRUE(at_key_wait(page, waits + 1)) << "key wait " << waits + 1;
    ASSERT_LT(waits, want.key_waits.size());
    EXPECT_EQ(drawn_unlike(page, want.key_waits[waits]), "")
        << "key wait " << waits + 1 << ", before " << t.event.dump();
    if (&t == &all[all.size() - 2])
      browser_->evaluate(page, "document.querySelector('#touch-keys [data-code=\"53\"]').click()");
    else
      type(page, t);
    waits += t.codes.size();
  }
  EXPECT_EQ(ended(page, 1), 130);
  EXPECT_EQ(waits, want.key_waits.size());
  EXPECT_EQ(drawn_unlike(page, want.key_waits.back()), "") << "the last screen";
}

// The break key (Ctrl-Break) ends the program as Ctrl-C does; the page keeps
// the last screen and offers to run (or call) again, which starts afresh.
TEST_P(ProgramPage, TheBreakKeyEndsTheRunAndThePageRunsItAgain) {
  const auto page = open(1000, 700);
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(at_key_wait(page, i + 1));
    type(page, enter());
  }
  ASSERT_TRUE(at_key_wait(page, 5));
  EXPECT_EQ(browser_->evaluate(page, "document.getElementById('gone').hidden"), true);
  type(
      page,
      {{{"key", "Cancel"}, {"code", "Pause"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 3}}, {}});
  EXPECT_EQ(ended(page, 1), 130);
  ASSERT_TRUE(browser_->wait_for(page, "!document.getElementById('gone').hidden"));
  EXPECT_EQ(drawn_unlike(page, tour_->key_waits[4]), "") << "the menu, as the break left it";
  EXPECT_EQ(browser_->evaluate(page, "document.getElementById('again').textContent"),
            module() ? "Run again" : "Call again");
  browser_->evaluate(page, "document.getElementById('again').click()");
  ASSERT_TRUE(at_key_wait(page, 6)) << "the title of a second run";
  EXPECT_TRUE(browser_->wait_for(page, "document.getElementById('gone').hidden"));
  EXPECT_EQ(drawn_unlike(page, tour_->key_waits[0]), "");
  if (!module()) {
    EXPECT_EQ(server_->sessions(), 2);
  }
}

// A blink switch redraws only the cells that blink and the cursor's, as
// drawing it whole would, on the title (blinking cells in two rows, the
// cursor on the bottom row) and on the menu (the cursor at its prompt);
// left to blink, the page runs nothing between switches: an animation
// frame a switch, and nothing drawn whole.
TEST_P(ProgramPage, ABlinkSwitchRedrawsInPartAndNothingRunsBetween) {
  const std::string count_frames = R"JS(
    window.bmdFrames = 0;
    const frame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => frame((t) => { ++window.bmdFrames; f(t); });)JS";
  const auto page = open(1000, 700, true, count_frames);
  // Shown, the screenshot.
  const auto as_screenshot = [&](const fs::path& png) {
    return [&, png](bool on, const Json& shown, const std::string& where) {
      if (!on)
        return;
      const auto rect = host::render::picture_rect(shown["canvas"][0], shown["canvas"][1]);
      EXPECT_EQ(mismatch(support::scaled(support::read_png(png), rect),
                         image_of(rect.width, rect.height, shown["rgb"])),
                "")
          << where;
    };
  };

  ASSERT_TRUE(at_key_wait(page, 1));
  web_test::expect_blink_switches_drawn_in_part(*browser_, page, "the title",
                                                as_screenshot(tour_->key_waits[0]));

  browser_->evaluate(page, "bmdPage.holdBlink(null)");
  const auto between = browser_->evaluate(page, R"JS(new Promise((done) => {
    const frames = bmdFrames, whole = bmdPage.draws().whole, blinks = bmdPage.draws().blinks;
    setTimeout(() => done({ frames: bmdFrames - frames, whole: bmdPage.draws().whole - whole,
                            blinks: bmdPage.draws().blinks - blinks }), 1500);
  }))JS");
  EXPECT_GE(between["blinks"].get<int>(), 1) << "the title blinks";
  EXPECT_EQ(between["whole"].get<int>(), 0) << "nothing new to draw whole";
  EXPECT_LE(between["frames"].get<int>(), between["blinks"].get<int>() + 1)
      << "animation frames between switches";

  browser_->evaluate(page, "bmdPage.holdBlink(true)");
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(at_key_wait(page, i + 1));
    type(page, enter());
  }
  ASSERT_TRUE(at_key_wait(page, 5));
  web_test::expect_blink_switches_drawn_in_part(*browser_, page, "the menu",
                                                as_screenshot(tour_->key_waits[4]));
}

// A visitor's page, opened without the tests' flag, runs the program on the
// page's own clock and draws the title, and offers none of the tests' hooks.
TEST_P(ProgramPage, APageWithoutTheTestsFlagDrawsAndHasNoHooks) {
  const auto page = open(800, 600, false);
  const std::string lit = R"JS((() => {
    const c = document.getElementById("picture");
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) n += d[i] | d[i + 1] | d[i + 2] ? 1 : 0;
    return n;
  })() > 1000)JS";
  EXPECT_TRUE(browser_->wait_for(page, lit)) << "the screen was drawn";
  EXPECT_EQ(browser_->evaluate(page, "typeof bmdPage"), "undefined");
}

INSTANTIATE_TEST_SUITE_P(Transports, ProgramPage,
                         testing::Values(Transport::websocket, Transport::static_server,
                                         Transport::single_file),
                         transport_name);

}  // namespace
