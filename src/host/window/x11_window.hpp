#pragma once
// What the window host asks of the X server itself, where SDL's view of the
// window falls short: without a window manager SDL takes a request for full
// screen as done though the window keeps its size, and a window destroyed
// from outside makes each later request an error that Xlib's own handler
// ends the process for. On any other display this does nothing.

#include <SDL.h>

#include <optional>

namespace host::window {

struct WindowSize {
  int width = 0, height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

class X11Window {
 public:
  X11Window() = default;
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;
  // Stops watching; only once the window and SDL's video are gone, which
  // may still make requests about the window.
  ~X11Window();

  // Watches `window` if it is on X: its size as the server has it, and its
  // destruction. Asks SDL for the server's events about it.
  void watch(SDL_Window* window);
  // Takes in one of SDL's events; SDL_SYSWMEVENT carries the server's.
  void handle(const SDL_Event& event);

  // Waits for the server's answers to everything asked so far, and so for
  // any errors, while the handler that takes them in still stands: once
  // SDL's video is closed they would reach Xlib's own handler.
  void settle() const;

  // Whether the window was destroyed behind SDL's back.
  bool gone() const;
  // The window's size on the server as last heard; empty off X.
  std::optional<WindowSize> size() const;

 private:
  bool watching_ = false;
};

}  // namespace host::window
