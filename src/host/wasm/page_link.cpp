#include "host/wasm/page_link.hpp"

#include <emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// What page_imports.js gives the module.
extern "C" {
// Hands the page the bytes of one message.
void bmd_message(const std::uint8_t* data, std::size_t length);
// Copies the page's oldest unread message, at most `capacity` bytes of it, to
// `data`, and returns its whole length; -1 when there is none.
int bmd_take_page_message(std::uint8_t* data, int capacity);
// Returns once the page has a message for the module or `milliseconds` have
// passed (a negative wait has no deadline); at once when one is waiting.
void bmd_wait_for_page(double milliseconds);
}

namespace host::wasm {

void PageLink::send(const web::Message& message) {
  bmd_message(message.data(), message.size());
}

std::optional<web::PageMessage> PageLink::receive(std::chrono::milliseconds wait) {
  // One byte more than the page may send, so that a longer message is seen as one.
  std::array<std::uint8_t, web::max_client_message + 1> bytes{};
  int length = bmd_take_page_message(bytes.data(), static_cast<int>(bytes.size()));
  if (length < 0 && wait > std::chrono::milliseconds{0}) {
    bmd_wait_for_page(wait == until_the_page_sends ? -1.0 : static_cast<double>(wait.count()));
    length = bmd_take_page_message(bytes.data(), static_cast<int>(bytes.size()));
  }
  if (length < 0)
    return std::nullopt;
  const auto taken = std::min(static_cast<std::size_t>(length), bytes.size());
  return web::parse_page_message(std::span<const std::uint8_t>(bytes.data(), taken));
}

void sleep_until(std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (left.count() > 0)
    emscripten_sleep(static_cast<unsigned>(left.count()));
}

}  // namespace host::wasm
