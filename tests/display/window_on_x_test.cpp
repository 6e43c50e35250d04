// The window on a real X server: an Xvfb of its own, the program in a window
// on it, keys typed into the window, and what the server shows compared with
// the headless screenshot of the same key wait.

#include <gtest/gtest.h>

// After gtest, whose own names Xlib's macros (None, Bool) would clobber.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/xvfb.hpp"
#include "host/render/layout.hpp"
#include "host/render/render.hpp"
#include "support/pictures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using display_test::spawn;
using display_test::wait_for;
using display_test::Xvfb;

// Ends a child that a failed assertion left running.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Windows come and go while the program starts (SDL opens one to try the
// renderer): a request about one already gone is no reason to end the test,
// as Xlib's own handler would.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// The top-level window the process `pid` made, once it is mapped.
Window window_of(Display* d, pid_t pid) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
    return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    XWindowAttributes a{};
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &value) == Success &&
        value && items == 1 && format == 32 &&
        static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid &&
        XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
      found = children[i];
    }
    if (value)
      XFree(value);
  }
  if (children)
    XFree(children);
  return found;
}

// A key going down or up in the window, as the server would send it.
void key_event(Display* d, Window w, KeySym key, int type, unsigned modifiers) {
  XEvent e{};
  e.xkey.type = type;
  e.xkey.display = d;
  e.xkey.window = w;
  e.xkey.root = DefaultRootWindow(d);
  e.xkey.subwindow = None;
  e.xkey.time = CurrentTime;
  e.xkey.same_screen = True;
  e.xkey.keycode = XKeysymToKeycode(d, key);
  e.xkey.state = modifiers;
  XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  XFlush(d);
}

// A key pressed and let go in the window.
void press(Display* d, Window w, KeySym key, unsigned modifiers = 0) {
  key_event(d, w, key, KeyPress, modifiers);
  key_event(d, w, key, KeyRelease, modifiers);
}

// What the window shows, and whether everything around its picture is black.
host::render::Image window_picture(Display* d, Window w, host::render::Rect& r,
                                   bool& border_black) {
  XWindowAttributes a{};
  host::render::Image img;
  r = {};
  if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0)
    return img;
  r = host::render::picture_rect(a.width, a.height);
  XImage* x = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                        AllPlanes, ZPixmap);
  if (!x)
    return img;
  img.resize(r.width, r.height);
  border_black = true;
  for (int y = 0; y < a.height; ++y) {
    for (int col = 0; col < a.width; ++col) {
      const unsigned long p = XGetPixel(x, col, y);
      const auto red = static_cast<std::uint8_t>((p & x->red_mask) >> 16);
      const auto green = static_cast<std::uint8_t>((p & x->green_mask) >> 8);
      const auto blue = static_cast<std::uint8_t>(p & x->blue_mask);
      if (col >= r.x && col < r.x + r.width && y >= r.y && y < r.y + r.height) {
        const std::size_t i =
            3 * (static_cast<std::size_t>(y - r.y) * static_cast<std::size_t>(r.width) +
                 static_cast<std::size_t>(col - r.x));
        img.rgb[i] = red;
        img.rgb[i + 1] = green;
        img.rgb[i + 2] = blue;
      } else if (red || green || blue) {
        border_black = false;
      }
    }
  }
  XDestroyImage(x);
  return img;
}

TEST(WindowOnX, TheMainMenuIsTheScreenshotOfItsKeyWaitScaled) {
  // The headless picture of the main menu: the title's two keys, the
  // banner's two, then the menu's key wait, the fifth.
  const fs::path folder =
      fs::temp_directory_path() / ("bmdinfo_window_on_x_" + std::to_string(getpid()));
  fs::remove_all(folder);
  const pid_t headless = spawn(
      {BMDINFO_PATH, "--headless", "--keys", "\\r\\r\\r\\r", "--screenshots", folder.string()}, {});
  ASSERT_EQ(wait_for(headless, 30s), std::optional(130));
  const host::render::Image title = support::read_png(folder / "0001-key_wait.png");
  const host::render::Image menu = support::read_png(folder / "0005-key_wait.png");
  fs::remove_all(folder);
  ASSERT_EQ(title.width, 720);
  ASSERT_EQ(menu.width, 720);

  Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  XSetErrorHandler(ignore_x_error);
  // No sound device is needed, nor wanted from a test. In the sanitizer
  // build, the X, D-Bus and Mesa libraries under SDL keep allocations to the
  // end, some in drivers already unloaded, whose stacks no suppression can
  // name: leak checking is off for this one process. The window host's own
  // code is leak-checked by the in-process tests on SDL's dummy drivers.
  const pid_t program =
      spawn({BMDINFO_PATH}, {"DISPLAY=" + server.display(), "SDL_AUDIODRIVER=dummy",
                             "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  const Reaper reaper{program};
  Window w = 0;
  for (const auto until = Clock::now() + 30s; !w && Clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    w = window_of(d, program);
  }
  ASSERT_NE(w, 0u) << "no window of the program appeared";
  // The window is named as the desktop entry names the program.
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(d, w, &name) && name);
  EXPECT_STREQ(name, "Blackmarrowdelve BBS");
  XFree(name);

  // Blinking cells and the cursor show the screenshot's phase half the time.
  bool border_black = false;
  host::render::Rect r;
  const auto shows = [&](const host::render::Image& screenshot) {
    host::render::Image expected;
    for (const auto until = Clock::now() + 30s; Clock::now() < until;
         std::this_thread::sleep_for(15ms)) {
      const host::render::Image shown = window_picture(d, w, r, border_black);
      if (expected.width != r.width || expected.height != r.height)
        expected = support::scaled(screenshot, r);
      if (r.width > 0 && shown.rgb == expected.rgb)
        return true;
    }
    return false;
  };
  // The title first, so that the keys go to a window the program reads.
  ASSERT_TRUE(shows(title)) << "the window's " << r.width << " x " << r.height
                            << " picture never showed the title's screenshot";
  for (int i = 0; i < 4; ++i)
    press(d, w, XK_Return);
  EXPECT_TRUE(shows(menu)) << "the window's " << r.width << " x " << r.height
                           << " picture never showed the menu's screenshot";
  EXPECT_TRUE(border_black);
  // The window opens at a whole multiple of the scan lines.
  EXPECT_EQ(r.height % host::render::display_lines, 0) << r.height;

  // Closing the window ends the program as the break key does.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &close);
  XFlush(d);
  const std::optional<int> status = wait_for(program, 10s);
  EXPECT_EQ(status, std::optional(130));
  XCloseDisplay(d);
}

// The program on a bare X server of its own, no window manager: what a
// kiosk runs.
class BareX : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder =
        fs::temp_directory_path() / ("bmdinfo_bare_x_" + std::to_string(getpid()));
    fs::remove_all(folder);
    const pid_t headless =
        spawn({BMDINFO_PATH, "--headless", "--keys", "", "--screenshots", folder.string()}, {});
    ASSERT_EQ(wait_for(headless, 30s), std::optional(130));
    title_ = support::read_png(folder / "0001-key_wait.png");
    fs::remove_all(folder);
    ASSERT_EQ(title_.width, 720);
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    d_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(d_, nullptr);
    XSetErrorHandler(ignore_x_error);
  }
  void TearDown() override {
    if (d_)
      XCloseDisplay(d_);
    if (error_fd_ >= 0)
      close(error_fd_);
  }

  // Starts the program with `options`, its standard error kept; false if
  // no window of it appeared.
  bool start(std::vector<std::string> options) {
    options.insert(options.begin(), BMDINFO_PATH);
    char path[] = "/tmp/bmdinfo_bare_x_stderr_XXXXXX";
    error_fd_ = mkstemp(path);
    unlink(path);
    program_ = spawn(options,
                     {"DISPLAY=" + server_.display(), "SDL_AUDIODRIVER=dummy",
                      "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
                     -1, error_fd_);
    reaper_.pid = program_;
    for (const auto until = Clock::now() + 30s; !w_ && Clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
      w_ = window_of(d_, program_);
    }
    return w_ != 0;
  }
  // Whether the window comes to show the title's screenshot laid out for
  // the window's size on the server, black around it.
  bool shows_title(host::render::Rect& r) {
    host::render::Image expected;
    bool border_black = false;
    for (const auto until = Clock::now() + 30s; Clock::now() < until;
         std::this_thread::sleep_for(15ms)) {
      const host::render::Image shown = window_picture(d_, w_, r, border_black);
      if (expected.width != r.width || expected.height != r.height)
        expected = support::scaled(title_, r);
      if (r.width > 0 && border_black && shown.rgb == expected.rgb)
        return true;
    }
    return false;
  }
  void alt_enter() {
    key_event(d_, w_, XK_Alt_L, KeyPress, 0);
    key_event(d_, w_, XK_Return, KeyPress, Mod1Mask);
    key_event(d_, w_, XK_Return, KeyRelease, Mod1Mask);
    key_event(d_, w_, XK_Alt_L, KeyRelease, Mod1Mask);
  }
  std::string standard_error() const {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = pread(error_fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  host::render::Image title_;
  Xvfb server_;
  Display* d_ = nullptr;
  pid_t program_ = -1;
  Reaper reaper_{-1};
  Window w_ = 0;
  int error_fd_ = -1;
};

TEST_F(BareX, FullScreenWithoutAWindowManagerShowsTheWholePictureAndTogglesBack) {
  // Nobody makes the window fill the screen: the picture must fit the
  // window it has, not the screen SDL takes it to fill.
  ASSERT_TRUE(start({"--fullscreen"})) << "no window of the program appeared";
  host::render::Rect r;
  EXPECT_TRUE(shows_title(r)) << "at the start, in full screen";
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(d_, w_, &a));
  const int width = a.width, height = a.height;
  for (const char* when :
       {"after leaving full screen", "after entering it again", "after leaving it again"}) {
    alt_enter();
    EXPECT_TRUE(shows_title(r)) << when << ": the " << r.width << " x " << r.height
                                << " picture never showed the title";
    ASSERT_TRUE(XGetWindowAttributes(d_, w_, &a));
    EXPECT_EQ(a.width, width) << when;
    EXPECT_EQ(a.height, height) << when;
  }
  kill(program_, SIGTERM);
  EXPECT_EQ(wait_for(program_, 10s), std::optional(143));
}

TEST_F(BareX, AWindowDestroyedFromOutsideEndsAsAClosedWindow) {
  ASSERT_TRUE(start({})) << "no window of the program appeared";
  host::render::Rect r;
  ASSERT_TRUE(shows_title(r));
  // As xdotool windowclose does.
  XDestroyWindow(d_, w_);
  XFlush(d_);
  EXPECT_EQ(wait_for(program_, 10s), std::optional(130));
  EXPECT_EQ(standard_error(), "");
}

}  // namespace
