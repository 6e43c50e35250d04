// The window host with SDL's dummy video and audio drivers: no display and
// no sound device needed.

#include "host/window/window_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program.hpp"
#include "support/pictures.hpp"

namespace host::window {
namespace {

// Input is put into SDL's event queue by the helpers below; a test then has the machine read its
// clock or a key, which is when the host gets to handle it. The queue alone changes nothing in the
// machine.
class WindowHostTest : public ::testing::Test {
 protected:
  explicit WindowHostTest(render::Scaling scaling = render::Scaling::sharp) : scaling_(scaling) {}
  void SetUp() override {
    // SDL picks its drivers when its subsystems start, so both variables must be set before the
    // window is opened. The 1 overwrites a value already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // window.
    ASSERT_TRUE(host_.open(false, scaling_, error)) << error;
    m_.listen(host_);
    host_.start(m_);
  }

  // Stands for a typed character, which SDL reports as text apart from the key's own press.
  void text(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(host_.window());
    // The event was zeroed and the last byte is never written, so the text stays terminated; a
    // longer one is cut.
    std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
  }
  // Sends the press alone, with no text event after it as a real keyboard would give for a letter.
  // Keys that carry a character go through text() instead.
  void key(SDL_Keycode k, std::uint16_t modifiers = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(host_.window());
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = k;
    e.key.keysym.mod = modifiers;
    SDL_PushEvent(&e);
  }
  // The close button of this one window, as against the SDL_QUIT for the whole application that
  // push_quit sends.
  void close_window() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(host_.window());
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
  }
  // Counts codes, not keys: a cursor key takes two of the n, a zero and its scan code. The first
  // read without a code ends the loop, so missing keys show as a shorter list in the caller's
  // comparison.
  std::vector<int> codes_read(int n) {
    std::vector<int> codes;
    for (int i = 0; i < n; ++i) {
      const auto code = m_.read_code(false);
      if (!code)
        break;
      codes.push_back(*code);
    }
    return codes;
  }

  render::Scaling scaling_;
  WindowHost host_;
  // The machine is built on the host, so it must stay declared after it: members are constructed
  // in this order and destroyed in reverse.
  machine::Machine m_{host_};
};

class WindowHostIntegerTest : public WindowHostTest {
 protected:
  // The scaling is handed to the host when SetUp opens the window, so it has to be chosen in the
  // constructor, before that.
  WindowHostIntegerTest() : WindowHostTest(render::Scaling::integer) {}
};

// The box must be the smallest that holds each changed pixel, and empty when the pictures are
// equal.
TEST(WindowDrawing, OnlyThePartThatChangedIsSent) {
  render::Image before;
  before.resize(6, 4);
  const auto with = [&](std::initializer_list<std::pair<int, int>> pixels) {
    render::Image after = before;
    // Only the green byte is set, so a difference in a single channel must count. Pixel (2, 1) of
    // the six wide image has it at 3 * (1 * 6 + 2) + 1 = 25.
    for (const auto& [x, y] : pixels)
      after.rgb[3 * static_cast<std::size_t>(y * after.width + x) + 1] = 200;
    return after;
  };
  // Pictures of different sizes have no pixels to pair up, so the whole new one is expected.
  render::Image wider;
  wider.resize(7, 4);
  struct Case {
    const char* what;
    render::Image after;
    render::Rect box;
  };
  // Boxes are x, y, width, height. The corners (0, 0) and (5, 3) span columns 0 to 5 and rows 0 to
  // 3, hence 6 by 4.
  const Case cases[] = {
      {"the same", before, {}},
      {"one pixel", with({{2, 1}}), {2, 1, 1, 1}},
      {"the corners", with({{0, 0}, {5, 3}}), {0, 0, 6, 4}},
      {"a column", with({{4, 1}, {4, 2}}), {4, 1, 1, 2}},
      {"the last pixel", with({{5, 3}}), {5, 3, 1, 1}},
      {"another size", wider, {0, 0, 7, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(changed_box(before, c.after), c.box) << c.what;
}

// New text is held back until a frame's time has passed, while a blink switch, a new size or the
// very first picture is drawn whatever the time since the last one.
TEST(WindowDrawing, ABlinkSwitchDrawsEvenJustAfterTheLastFrame) {
  using std::chrono::milliseconds;
  // Each variant differs from this one in a single field, so a failing case points to one cause.
  const ShownScreen shown{};
  ShownScreen blink = shown;
  blink.screen.blink_on = false;
  ShownScreen text = shown;
  text.screen.text_version = 1;
  ShownScreen resized = shown;
  resized.picture.width = 640;
  struct Case {
    const char* what;
    std::optional<ShownScreen> before;
    ShownScreen now;
    milliseconds since;
    bool draws;
  };
  // Time alone is no reason to draw: the same screen is left as it is even after 500 ms. For new
  // text the limit lies somewhere between 2 and 15 ms.
  const Case cases[] = {
      {"nothing shown yet", std::nullopt, shown, milliseconds{0}, true},
      {"the same", shown, shown, milliseconds{500}, false},
      // A key wait draws at once, and again at the next blink switch, which
      // may come within a frame: its phase must last its own time.
      {"blink switch within a frame", shown, blink, milliseconds{2}, true},
      {"blink switch later", shown, blink, milliseconds{300}, true},
      {"new text within a frame", shown, text, milliseconds{2}, false},
      {"new text after a frame", shown, text, milliseconds{15}, true},
      {"the window resized within a frame", shown, resized, milliseconds{2}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(worth_drawing(c.before, c.now, c.since), c.draws) << c.what;
}

TEST_F(WindowHostTest, TheSixteenthTypedAheadKeyIsDroppedWithABeep) {
  for (const char* c : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"})
    text(c);
  // The loop has filled the fifteen places; this is the key too many.
  text("g");
  // One read of the clock takes in all the events waiting, not one for each read.
  m_.read_clock_ms();
  EXPECT_EQ(m_.keyboard().size(), 15u);
  EXPECT_EQ(host_.speaker().full_queue_beeps(), 1u);
  const std::vector<int> expected = {'1', '2', '3', '4', '5', '6', '7', '8',
                                     '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  // The keys typed first are kept and the newest is lost, so the order read is the order typed.
  EXPECT_EQ(codes_read(15), expected);
}

TEST_F(WindowHostTest, KeysTypedDuringABusyWaitKeepTheirOrder) {
  text("a");
  key(SDLK_RETURN);
  // The first keys are already taken over here, before the next are typed, so the final order also
  // spans separate rounds of event handling.
  for (int i = 0; i < 4; ++i)
    m_.read_clock_ms();
  text("b");
  key(SDLK_UP);
  text("c");
  m_.read_clock_ms();
  // Five keys make six codes, since the up arrow reads as 0 and then 72.
  EXPECT_EQ(codes_read(6), (std::vector<int>{'a', 13, 'b', 0, 72, 'c'}));
}

TEST_F(WindowHostTest, CtrlCEndsTheProgramAsTheBreakKey) {
  key(SDLK_c, KMOD_LCTRL);
  // The program reads no key here: a look at the clock is enough for the break to be noticed, so
  // it also works in a busy wait.
  m_.read_clock_ms();
  EXPECT_EQ(m_.end_request(),
            (machine::ProgramEnd{machine::EndReason::break_key, machine::break_status}));
}

TEST_F(WindowHostTest, ClosingTheWindowEndsTheProgramAndSilencesTheSpeaker) {
  // Timer channel 2, low byte then high byte, square wave. The control word must come first, and
  // the two halves of the divisor in that order.
  m_.port_write(0x43, 0xB6);
  // 9943 is 0x26D7, so 0xD7 goes out first and 0x26 next; the timer's 1193182 Hz divided by it is
  // a tone of about 120 Hz.
  m_.port_write(0x42, 9943 & 0xFF);
  m_.port_write(0x42, 9943 >> 8);
  // Bit 0 opens the timer's gate and bit 1 lets its output through to the speaker; the tone needs
  // both. The other bits of the port are kept by reading it first.
  m_.port_write(0x61, m_.port_read(0x61) | 0x03);
  EXPECT_TRUE(host_.speaker().sounding());
  close_window();
  m_.read_clock_ms();
  EXPECT_EQ(m_.end_request(),
            (machine::ProgramEnd{machine::EndReason::break_key, machine::break_status}));
  // The tone was never switched off through the ports, so the silence has to come from the host.
  host_.finish(m_, {machine::EndReason::returned, 0});
  EXPECT_FALSE(host_.speaker().sounding());
}

TEST_F(WindowHostTest, AltEnterTogglesFullScreen) {
  EXPECT_FALSE(host_.fullscreen());
  key(SDLK_RETURN, KMOD_LALT);
  m_.read_clock_ms();
  EXPECT_TRUE(host_.fullscreen());
  key(SDLK_RETURN, KMOD_LALT);
  m_.read_clock_ms();
  EXPECT_FALSE(host_.fullscreen());
  // Neither press may reach the program as an Enter, which would answer a prompt it never saw.
  EXPECT_EQ(m_.keyboard().size(), 0u);
}

// All seven keys are queued before the program starts and fit the fifteen places of the keyboard
// buffer.
TEST_F(WindowHostTest, AWholeRunFromKeysTypedAhead) {
  // Title, banner, menu choice 9, credits.
  for (int i = 0; i < 4; ++i)
    key(SDLK_RETURN);
  text("9");
  key(SDLK_RETURN);
  key(SDLK_KP_ENTER);
  EXPECT_EQ(app::run_program(m_), (machine::ProgramEnd{machine::EndReason::returned, 0}));
}

// SDL may call this on a thread of its own, so it does nothing but push an event, which SDL allows
// from any thread. Returning 0 stops the timer after one shot.
Uint32 SDLCALL push_quit(Uint32, void*) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  return 0;
}

TEST_F(WindowHostTest, ClosingMidDemoEndsTheRunWithTheBreakStatus) {
  // Into the demo; its first scene holds its captions for seconds.
  for (int i = 0; i < 4; ++i)
    key(SDLK_RETURN);
  text("2");
  for (int i = 0; i < 4; ++i)
    key(SDLK_RETURN);
  // The timer must be running before the call below, which blocks until the run has ended; nothing
  // on this thread could push the event meanwhile.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
  const SDL_TimerID timer = SDL_AddTimer(1500, push_quit, nullptr);
  const machine::ProgramEnd end = app::run_program(m_);
  // Needed if the run ends before the 1500 ms are over, or the timer would still be pending.
  SDL_RemoveTimer(timer);
  SDL_QuitSubSystem(SDL_INIT_TIMER);
  EXPECT_EQ(end, (machine::ProgramEnd{machine::EndReason::break_key, machine::break_status}));
  // The end comes out of the middle of a scene, and the machine is left in that scene's mode.
  EXPECT_EQ(m_.mode, machine::VideoMode::vga);
  host_.finish(m_, {machine::EndReason::returned, 0});
  EXPECT_FALSE(host_.speaker().sounding());
}

// The window's pixels inside the picture, and whether everything else is black.
render::Image picture_shown(SDL_Window* window, render::Rect r, bool& border_black) {
  // The surface belongs to SDL and becomes invalid when the window is resized, so it is fetched
  // anew at each call and not freed.
  SDL_Surface* s = SDL_GetWindowSurface(window);
  render::Image img;
  img.resize(r.width, r.height);
  border_black = true;
  SDL_LockSurface(s);
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      Uint32 pixel = 0;
      // Rows are pitch bytes apart, which may be more than the pixels need, and a pixel's size
      // depends on the format. Copying its bytes also avoids an unaligned read.
      std::memcpy(
          &pixel,
          static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
          s->format->BytesPerPixel);
      Uint8 red = 0, green = 0, blue = 0;
      SDL_GetRGB(pixel, s->format, &red, &green, &blue);
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
        // Coordinates are taken relative to the picture. With a picture at (10, 5) and 640 wide,
        // window pixel (12, 6) goes to 3 * (1 * 640 + 2) = 1926.
        const std::size_t i = 3 * (static_cast<std::size_t>(y - r.y) * r.width + (x - r.x));
        img.rgb[i] = red;
        img.rgb[i + 1] = green;
        img.rgb[i + 2] = blue;
      } else if (red || green || blue) {
        border_black = false;
      }
    }
  }
  SDL_UnlockSurface(s);
  return img;
}

// The window shows the machine's screen, in either blink phase, with
// everything around the picture black.
void expect_screen_shown(const machine::Machine& m, SDL_Window* window, const std::string& when,
                         render::Scaling scaling = render::Scaling::sharp) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  // The scaling must be the one the host was opened with, or the expected picture would lie
  // elsewhere.
  const render::Rect r = render::picture_rect(width, height, scaling);
  bool border_black = false;
  const render::Image shown = picture_shown(window, r, border_black);
  render::Image on, off;
  render::render_screen(m, true, on);
  render::render_screen(m, false, off);
  // The test does not choose the blink phase, so either is accepted, but the whole picture has to
  // match one of them: a mixture of the two fails.
  EXPECT_TRUE(shown.rgb == support::scaled(on, r).rgb || shown.rgb == support::scaled(off, r).rgb)
      << when;
  EXPECT_TRUE(border_black) << when;
}

TEST_F(WindowHostTest, TheWindowShowsTheScreenshotScaledToItsPicture) {
  struct Case {
    int width, height;
    bool vga;
  };
  // Whole multiples, and full screens between them, where rows blend.
  const Case cases[] = {{534, 400, false}, {1200, 800, false}, {1440, 1080, false},
                        {1067, 800, true}, {1920, 1080, true}, {800, 600, true}};
  for (const Case& c : cases) {
    // The text cases come first in the table because the mode is switched once and never back.
    if (c.vga && m_.mode != machine::VideoMode::vga) {
      ASSERT_TRUE(m_.set_mode(machine::VideoMode::vga));
      m_.vga.draw_character(3, 5, 'B', 40);
    }
    if (!c.vga) {
      m_.text.set_cell({2, 3}, 0xC4, 0x1E);
      m_.text.set_cell({2, 4}, 'Q', 0x8C);
      m_.cursor = {2, 5};
    }
    SDL_SetWindowSize(host_.window(), c.width, c.height);
    // A key wait draws the screen, after the window's own events.
    key(SDLK_ESCAPE);
    m_.read_code(false);
    int width = 0, height = 0;
    SDL_GetWindowSize(host_.window(), &width, &height);
    // Makes sure the resize really took effect; otherwise the case would pass or fail for another
    // size.
    ASSERT_EQ(width, c.width);
    expect_screen_shown(m_, host_.window(),
                        std::to_string(c.width) + " x " + std::to_string(c.height));
  }
}

TEST_F(WindowHostTest, RedrawsOnResizeAndExposeWhileTheProgramBusyWaits) {
  m_.text.set_cell({2, 3}, 0xC4, 0x1E);
  m_.text.set_cell({2, 4}, 'Q', 0x8C);
  key(SDLK_ESCAPE);
  m_.read_code(false);
  // From here the program only reads the clock, as in a busy wait.
  SDL_SetWindowSize(host_.window(), 1200, 800);
  for (int i = 0; i < 3; ++i)
    m_.read_clock_ms();
  expect_screen_shown(m_, host_.window(), "after a resize");
  // Something else draws over the window, and the system asks for it again.
  SDL_Surface* surface = SDL_GetWindowSurface(host_.window());
  // The machine's screen has not changed since, so a redraw of changed pixels alone would leave
  // the red. The fill covers the border too, which must turn black again.
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 255, 0, 0));
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(host_.window());
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  SDL_PushEvent(&e);
  m_.read_clock_ms();
  expect_screen_shown(m_, host_.window(), "after an expose");
}

TEST_F(WindowHostIntegerTest, IntegerScalingKeepsWholeMultiples) {
  m_.text.set_cell({2, 3}, 0xC4, 0x1E);
  SDL_SetWindowSize(host_.window(), 1440, 1080);
  key(SDLK_ESCAPE);
  m_.read_code(false);
  expect_screen_shown(m_, host_.window(), "1440 x 1080, integer", render::Scaling::integer);
}

TEST_F(WindowHostTest, TheCursorBlinksOnTheWindowInBothPhases) {
  // Only the cursor's few pixels go to the window at each switch: what is
  // there must still be the whole screen, in one phase or the other.
  m_.text.set_cell({2, 3}, 0xC4, 0x1E);
  m_.cursor = {2, 5};
  key(SDLK_ESCAPE);
  m_.read_code(false);
  // The screen stays the same throughout the loop, so both phases can be drawn once in advance.
  render::Image on, off;
  render::render_screen(m_, true, on);
  render::render_screen(m_, false, off);
  int width = 0, height = 0;
  SDL_GetWindowSize(host_.window(), &width, &height);
  const render::Rect r = render::picture_rect(width, height);
  bool seen_on = false, seen_off = false, border_black = false;
  // A blink phase lasts about 229 ms; the clock's reads wait a tick each.
  for (int i = 0; i < 40 && !(seen_on && seen_off); ++i) {
    m_.read_clock_ms();
    const render::Image shown = picture_shown(host_.window(), r, border_black);
    seen_on = seen_on || shown.rgb == support::scaled(on, r).rgb;
    seen_off = seen_off || shown.rgb == support::scaled(off, r).rgb;
    // Checked at each read, so a switch that updates too few pixels fails at once, even if a later
    // one would hide it.
    ASSERT_TRUE(shown.rgb == support::scaled(on, r).rgb || shown.rgb == support::scaled(off, r).rgb)
        << "read " << i;
  }
  EXPECT_TRUE(seen_on);
  EXPECT_TRUE(seen_off);
}

}  // namespace
}  // namespace host::window
