#include "host/window/window_host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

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
  for (Picture& picture : pictures_) {
    if (picture.texture)
      SDL_DestroyTexture(picture.texture);
  }
  if (renderer_)
    SDL_DestroyRenderer(renderer_);
  if (window_)
    SDL_DestroyWindow(window_);
  if (video_)
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool WindowHost::open(bool fullscreen, std::string& error) {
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
  // Hidden until the renderer is made: SDL may make the window again for a
  // renderer that needs another kind of window, and nobody should see the
  // first one come and go.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  if (fullscreen)
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ =
      SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (window_)
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_)
    SDL_ShowWindow(window_);
  if (!window_ || !renderer_) {
    error = std::string("cannot open a window: ") + SDL_GetError();
    return false;
  }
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
  if (wait.count() > 0) {
    if (!SDL_WaitEventTimeout(&event, static_cast<int>(wait.count())))
      return;
    handle(m, event);
  }
  while (SDL_PollEvent(&event))
    handle(m, event);
}

void WindowHost::handle(machine::Machine& m, const SDL_Event& event) {
  // A closed window stops the program as the break key does.
  const auto end = [&] { m.press_break(); };
  switch (event.type) {
    case SDL_QUIT:
      end();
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
  SDL_SetWindowFullscreen(window_, fullscreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  shown_.reset();
}

void WindowHost::present(const machine::Machine& m, bool force) {
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  const bool blink_on = render::blink_shown(shown_for());
  const Shown now{render::shown_now(m, blink_on), render::picture_rect(width, height)};
  if (!force && !worth_drawing(shown_, now, Steady::now() - last_present_))
    return;
  shown_ = now;
  last_present_ = Steady::now();

  const render::Rect& r = now.picture;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (r.width > 0 && r.height > 0) {
    // A blinking screen shows two pictures by turns; each is kept until
    // the screen or the window changes.
    Picture& picture = pictures_[now.screen.blink_on ? 0 : 1];
    if (picture.content != now)
      prepare(m, now, picture);
    if (picture.texture) {
      const SDL_Rect dst{r.x, r.y, r.width, r.height};
      SDL_RenderCopy(renderer_, picture.texture, nullptr, &dst);
    }
  }
  SDL_RenderPresent(renderer_);
  ++frames_;
}

void WindowHost::prepare(const machine::Machine& m, const Shown& now, Picture& picture) {
  render::render_screen(m, now.screen.blink_on, frame_);
  // Columns are resampled here; rows are whole multiples, or near enough,
  // for the renderer to scale.
  scaler_.scale(frame_, now.picture.width, scaled_);
  if (!picture.texture || picture.width != scaled_.width || picture.height != scaled_.height) {
    if (picture.texture)
      SDL_DestroyTexture(picture.texture);
    picture.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24,
                                        SDL_TEXTUREACCESS_STREAMING, scaled_.width, scaled_.height);
    picture.width = scaled_.width;
    picture.height = scaled_.height;
  }
  picture.content = now;
  if (!picture.texture)
    return;
  SDL_SetTextureScaleMode(picture.texture, now.picture.height % scaled_.height == 0
                                               ? SDL_ScaleModeNearest
                                               : SDL_ScaleModeLinear);
  SDL_UpdateTexture(picture.texture, nullptr, scaled_.rgb.data(), 3 * scaled_.width);
}

std::optional<machine::ProgramEnd> run_window(const WindowSettings& settings, std::string& error) {
  WindowHost host;
  if (!host.open(settings.fullscreen, error))
    return std::nullopt;
  // Standard output is the console when it is the terminal; a file or a
  // pipe gets the bytes themselves.
  return run(host, {settings.vga_available, isatty(STDOUT_FILENO) != 0}, {&host});
}

}  // namespace host::window
