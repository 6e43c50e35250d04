#include "host/window/window_host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "host/display.hpp"
#include "host/window/keys.hpp"

namespace host::window {

namespace {

using std::chrono::milliseconds;

constexpr const char* title = "Blackmarrowdelve BBS";
// How long a key wait sleeps at most between looks at the blink phase.
constexpr milliseconds longest_wait{250};

// Points SDL at the display the environment names, so that without one it
// does not settle for a driver that shows nothing. SDL_VIDEODRIVER, when
// set, has the last word. False when there is no display to try.
bool choose_video_driver() {
  const NamedDisplay named = named_display();
  if (named.driver_forced || !named.any())
    return named.any();
  SDL_SetHint(SDL_HINT_VIDEODRIVER, named.x11 && named.wayland ? "x11,wayland"
                                    : named.x11                ? "x11"
                                                               : "wayland");
  return true;
}

// The largest whole multiple of the picture that fits the desktop with room
// to spare, and at least the picture itself.
void initial_size(int& width, int& height) {
  SDL_Rect usable{0, 0, 0, 0};
  int scale = 1;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    while (render::display_lines * (scale + 1) <= usable.h * 9 / 10 &&
           render::display_lines * (scale + 1) * 4 / 3 <= usable.w * 9 / 10) {
      ++scale;
    }
  }
  height = render::display_lines * scale;
  // Wide enough for the whole 4:3 picture, which is a fraction of a pixel
  // wider than a whole number.
  width = (height * 4 + 2) / 3;
}

}  // namespace

bool worth_drawing(const std::optional<ShownScreen>& shown, const ShownScreen& now,
                   std::chrono::steady_clock::duration since) {
  if (shown == now)
    return false;
  // Within a frame of the last, only a change of the window itself or of
  // the blink phase draws: a key wait sleeps until the next blink switch,
  // and a phase not drawn then would last until the one after.
  return !shown || since >= frame_interval || shown->picture != now.picture ||
         shown->screen.blink_on != now.screen.blink_on;
}

bool display_available() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!choose_video_driver() || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return false;
  const bool any = SDL_GetNumVideoDisplays() > 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return any;
}

WindowHost::~WindowHost() {
  audio_.close();
  if (window_)
    SDL_DestroyWindow(window_);
  x11_.settle();
  // A window destroyed from outside may still have an error on its way to
  // the connection SDL keeps for waking itself, which SDL closes after
  // putting Xlib's own handler back: that one would report it and end the
  // process with status 1 after the run has ended. The process ends soon
  // anyway, and the server closes its connections then.
  if (video_ && !x11_.gone())
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowHost::open(bool fullscreen, render::Scaling scaling, std::string& error) {
  scaling_ = scaling;
  // SDL would turn SIGINT and SIGTERM alike into a quit event; each ends the
  // run with its own status instead.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  signals_.emplace();
  if (!choose_video_driver()) {
    error = "cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  video_ = true;
  int width = 0, height = 0;
  initial_size(width, height);
  windowed_ = {width, height};
  // Hidden until its surface is made: SDL may make the window again for
  // what draws the surface, and nobody should see the first one come and go.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  // The surface is the server's own image of the window where it has one
  // (X), so that a present sends only the part that changed; a texture and
  // a renderer would redraw the whole window for it, on the CPU where
  // OpenGL is software.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (fullscreen)
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ =
      SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (!window_ || !SDL_GetWindowSurface(window_)) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
  x11_.watch(window_);
  SDL_ShowWindow(window_);
  SDL_SetWindowMinimumSize(window_, 160, 120);
  SDL_StartTextInput();
  audio_.open();
  opened_ = Steady::now();
  return true;
}

void WindowHost::start(machine::Machine& m) {
  clock_.start(m);
  present(m, true);
}

void WindowHost::finish(machine::Machine&, const machine::ProgramEnd&) {
  audio_.close();
}

bool WindowHost::fullscreen() const {
  return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}

std::chrono::milliseconds WindowHost::shown_for() const {
  return std::chrono::duration_cast<milliseconds>(Steady::now() - opened_);
}

void WindowHost::key_wait(machine::Machine& m, bool /*echo*/) {
  pump(m);
  present(m, true);
  while (!m.keyboard().has_code() && !m.end_request()) {
    // Wake for the next blink of the cursor, if no event comes first.
    const milliseconds now = shown_for();
    const milliseconds wait =
        std::clamp(render::next_blink_switch(now) - now, milliseconds{1}, longest_wait);
    pump(m, wait);
    present(m, false);
  }
}

void WindowHost::clock_read(machine::Machine& m) {
  pump(m);
  present(m, false);
  clock_.on_read(m);
}

void WindowHost::standard_output(machine::Machine&, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WindowHost::on_event(const machine::Machine&, const machine::Event& event) {
  if (std::holds_alternative<machine::Bell>(event)) {
    audio_.mailbox().bell();
  } else if (const auto* change = std::get_if<machine::SpeakerChanged>(&event)) {
    audio_.mailbox().speaker_changed(change->on, change->divisor);
  }
}

void WindowHost::pump(machine::Machine& m, milliseconds wait) {
  // A signal is acted on at the next pump, at most a key wait's longest
  // sleep after it came.
  end_on_signal(m);
  SDL_Event event;
  if (wait.count() > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(wait.count())))
    handle(m, event);
  while (SDL_PollEvent(&event))
    handle(m, event);
  // A window destroyed from outside is a closed window.
  if (x11_.gone())
    m.press_break();
}

void WindowHost::handle(machine::Machine& m, const SDL_Event& event) {
  // A closed window stops the program as the break key does.
  const auto end = [&] { m.press_break(); };
  switch (event.type) {
    case SDL_QUIT:
      end();
      break;
    case SDL_SYSWMEVENT:
      x11_.handle(event);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE)
        end();
      // Exposed, resized, restored: whatever it was, draw again.
      shown_.reset();
      break;
    case SDL_KEYDOWN:
      if (const auto press = translate_key(event.key.keysym.sym, event.key.keysym.mod)) {
        switch (press->action) {
          case KeyPress::Action::key:
            type(m, press->key);
            break;
          case KeyPress::Action::ctrl_break:
            m.press_break();
            break;
          case KeyPress::Action::toggle_fullscreen:
            if (!event.key.repeat)
              toggle_fullscreen();
            break;
        }
      }
      break;
    case SDL_TEXTINPUT:
      for (const std::uint8_t code : text_codes(event.text.text))
        type(m, machine::Key::single(code));
      break;
    default:
      break;
  }
}

// As on a PC, a key that finds the type-ahead queue full is lost with a beep.
void WindowHost::type(machine::Machine& m, machine::Key key) {
  if (!m.type(key))
    audio_.mailbox().full_queue_beep();
}

void WindowHost::toggle_fullscreen() {
  if (fullscreen()) {
    SDL_SetWindowFullscreen(window_, 0);
    // Without a window manager SDL took the window to fill the screen,
    // which it never did, and keeps that size for it: it gets its own back.
    SDL_SetWindowSize(window_, windowed_.width, windowed_.height);
  } else {
    SDL_GetWindowSize(window_, &windowed_.width, &windowed_.height);
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  shown_.reset();
}

WindowSize WindowHost::drawable_size(const SDL_Surface& surface) const {
  // The surface is as large as SDL takes the window to be; what shows of it
  // is what the server's window holds.
  WindowSize size{surface.w, surface.h};
  if (const auto real = x11_.size()) {
    size.width = std::min(size.width, real->width);
    size.height = std::min(size.height, real->height);
  }
  return size;
}

render::Rect changed_box(const render::Image& before, const render::Image& after) {
  if (before.width != after.width || before.height != after.height)
    return {0, 0, after.width, after.height};
  const auto row_bytes = 3 * static_cast<std::size_t>(after.width);
  int top = after.height, bottom = -1;
  std::size_t left = row_bytes, right = 0;
  for (int y = 0; y < after.height; ++y) {
    const std::uint8_t* a = before.rgb.data() + static_cast<std::size_t>(y) * row_bytes;
    const std::uint8_t* b = after.rgb.data() + static_cast<std::size_t>(y) * row_bytes;
    if (std::memcmp(a, b, row_bytes) == 0)
      continue;
    const auto first = std::mismatch(a, a + row_bytes, b).first - a;
    const auto last =
        std::mismatch(std::make_reverse_iterator(a + row_bytes), std::make_reverse_iterator(a),
                      std::make_reverse_iterator(b + row_bytes))
            .first.base() -
        a;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, static_cast<std::size_t>(first) / 3);
    right = std::max(right, (static_cast<std::size_t>(last) + 2) / 3);
  }
  if (bottom < 0)
    return {};
  return {static_cast<int>(left), top, static_cast<int>(right - left), bottom - top + 1};
}

void WindowHost::present(const machine::Machine& m, bool force) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface)
    return;
  const WindowSize area = drawable_size(*surface);
  const bool blink_on = render::blink_shown(shown_for());
  const Shown now{render::shown_now(m, blink_on),
                  render::picture_rect(area.width, area.height, scaling_)};
  if (!force && !worth_drawing(shown_, now, Steady::now() - last_present_))
    return;
  const bool whole = !shown_ || shown_->picture != now.picture;
  shown_ = now;
  last_present_ = Steady::now();

  const render::Rect& r = now.picture;
  // A blinking screen shows two pictures by turns; each is kept until the
  // screen or the window changes.
  Picture& picture = pictures_[now.screen.blink_on ? 0 : 1];
  if (picture.content != now)
    prepare(m, now, picture);
  // Only the part that changed goes to the window: a blinking cursor is a
  // few pixels a switch, not the whole window.
  render::Rect box =
      whole ? render::Rect{0, 0, r.width, r.height} : changed_box(on_window_, picture.image);
  SDL_Rect damage{r.x + box.x, r.y + box.y, box.width, box.height};
  if (whole) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    damage = {0, 0, area.width, area.height};
    on_window_ = picture.image;
  } else if (box.width <= 0 || box.height <= 0) {
    return;
  }
  if (SDL_LockSurface(surface) == 0) {
    const auto row_bytes = 3 * static_cast<std::size_t>(r.width);
    for (int y = box.y; y < box.y + box.height; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * row_bytes + 3 * box.x;
      std::copy_n(picture.image.rgb.data() + at, 3 * box.width, on_window_.rgb.data() + at);
    }
    if (box.width > 0 && box.height > 0) {
      SDL_ConvertPixels(
          box.width, box.height, SDL_PIXELFORMAT_RGB24,
          picture.image.rgb.data() + static_cast<std::size_t>(box.y) * row_bytes + 3 * box.x,
          static_cast<int>(row_bytes), surface->format->format,
          static_cast<std::uint8_t*>(surface->pixels) + (r.y + box.y) * surface->pitch +
              (r.x + box.x) * surface->format->BytesPerPixel,
          surface->pitch);
    }
    SDL_UnlockSurface(surface);
  }
  SDL_UpdateWindowSurfaceRects(window_, &damage, 1);
  ++frames_;
}

void WindowHost::prepare(const machine::Machine& m, const Shown& now, Picture& picture) {
  render::render_screen(m, now.screen.blink_on, frame_);
  scaler_.scale(frame_, now.picture.width, now.picture.height, picture.image);
  picture.content = now;
}

std::optional<machine::ProgramEnd> run_window(const WindowSettings& settings, std::string& error) {
  WindowHost host;
  if (!host.open(settings.fullscreen, settings.scaling, error))
    return std::nullopt;
  // Standard output is the console when it is the terminal; a file or a
  // pipe gets the bytes themselves.
  return run(host, {settings.vga_available, isatty(STDOUT_FILENO) != 0}, {&host});
}

}  // namespace host::window
