#pragma once
// The window host: the machine's screen in a resizable SDL window at the
// monitor's 4:3 shape, its keyboard from the window's keys, its speaker
// through SDL audio, its clock from the steady clock.

#include <SDL.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "host/clocks.hpp"
#include "host/ending_signals.hpp"
#include "host/render/layout.hpp"
#include "host/render/render.hpp"
#include "host/run.hpp"
#include "host/window/run_window.hpp"
#include "host/window/window_audio.hpp"
#include "host/window/x11_window.hpp"
#include "machine/machine.hpp"

namespace host::window {

// What a window shows, to tell when to draw again: the machine's screen,
// and where the picture sits in the window.
struct ShownScreen {
  render::Shown screen;
  render::Rect picture;
  friend bool operator==(const ShownScreen&, const ShownScreen&) = default;
};

// The VGA's refresh: no point drawing more often.
inline constexpr auto frame_interval = std::chrono::microseconds(1'000'000 / render::refresh_hz);

// Whether a present that is not forced draws `now`, the window showing
// `shown` (nothing yet, or lost) since its last present `since` ago.
bool worth_drawing(const std::optional<ShownScreen>& shown, const ShownScreen& now,
                   std::chrono::steady_clock::duration since);

// The part of `after` that differs from `before`, two pictures of one size:
// what a present has to send to the window. Empty when they are the same.
render::Rect changed_box(const render::Image& before, const render::Image& after);

class WindowHost : public Session, public machine::EventListener {
 public:
  WindowHost() = default;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost() override;

  // Opens the window and, if there is one, the audio device. False, with
  // `error` set, when there is no window.
  bool open(bool fullscreen, render::Scaling scaling, std::string& error);
  void start(machine::Machine& m) override;
  // Silences the speaker and closes the audio device; the window stays
  // until the host goes.
  void finish(machine::Machine& m, const machine::ProgramEnd& end) override;

  void key_wait(machine::Machine& m, bool echo) override;
  void standard_output(machine::Machine& m, std::string_view bytes) override;
  void clock_read(machine::Machine& m) override;
  // The speaker and the bell, to the audio callback.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

  const audio::SpeakerMailbox& speaker() { return audio_.mailbox(); }
  bool fullscreen() const;
  SDL_Window* window() const { return window_; }
  // Frames drawn since the window opened.
  std::uint64_t frames_presented() const { return frames_; }

 private:
  using Steady = std::chrono::steady_clock;

  // Handles every event waiting; with `wait`, first waits up to that long
  // for one.
  void pump(machine::Machine& m, std::chrono::milliseconds wait = {});
  void handle(machine::Machine& m, const SDL_Event& event);
  void type(machine::Machine& m, machine::Key key);
  void toggle_fullscreen();
  // Draws what changed on the screen, within a frame only for a change of
  // the window or the blink phase, at once with `force`.
  void present(const machine::Machine& m, bool force);
  std::chrono::milliseconds shown_for() const;
  // The window's size in pixels as it is, not as SDL takes it to be.
  WindowSize drawable_size(const SDL_Surface& surface) const;

  SDL_Window* window_ = nullptr;
  bool video_ = false;
  render::Scaling scaling_ = render::Scaling::sharp;
  X11Window x11_;
  // The size to go back to when full screen ends.
  WindowSize windowed_;
  // Taken when the window opens, given back last.
  std::optional<EndingSignals> signals_;
  WindowAudio audio_;
  ClockDriver clock_{ClockKind::real};
  Steady::time_point opened_;
  Steady::time_point last_present_;
  std::uint64_t frames_ = 0;

  using Shown = ShownScreen;
  // What the window shows now; empty when it has to be drawn whole.
  std::optional<Shown> shown_;
  // What one blink phase shows, scaled to the window.
  struct Picture {
    render::Image image;
    std::optional<Shown> content;
  };
  std::array<Picture, 2> pictures_;
  // The picture on the window, to send only what changes.
  render::Image on_window_;
  // Renders and scales what `now` shows into `picture`.
  void prepare(const machine::Machine& m, const Shown& now, Picture& picture);
  render::Image frame_;
  render::PictureScaler scaler_;
};

}  // namespace host::window
