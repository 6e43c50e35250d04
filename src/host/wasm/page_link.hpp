#pragma once
// The program in the page itself: the messages the WebSocket carries for
// --web, handed to the page's script and taken from it through the module's
// imports (page_imports.js), and the sleeps that give the browser back its
// thread (Asyncify unwinds the program and resumes it where it slept).

#include <chrono>
#include <optional>

#include "host/web/protocol.hpp"

namespace host::wasm {

// A wait with no deadline: until the page sends something.
inline constexpr std::chrono::milliseconds until_the_page_sends = std::chrono::milliseconds::max();

class PageLink {
 public:
  // Gives the page one message, the bytes a WebSocket message would carry.
  void send(const web::Message& message);
  // The page's next message, waiting at most `wait` for it while the browser
  // runs. A message that is none of the page's is dropped.
  std::optional<web::PageMessage> receive(std::chrono::milliseconds wait);
};

// Sleeps until `until` with the browser running: the real clock's sleep.
void sleep_until(std::chrono::steady_clock::time_point until);

}  // namespace host::wasm
