#pragma once
// What the server and the browser page say to each other over the WebSocket:
// small binary messages, the first byte the type, numbers little-endian.
//
// To the page:
//   mode      1, mode (0 text, 19)
//   text      2, cursor row, cursor column (0 0: no cursor on the screen),
//             u32 milliseconds on the blink clock, then runs of changed
//             cells: u16 first cell (row by row from 0), u16 count, and
//             count pairs of character and attribute
//   palette   3, first entry, entries - 1, then red, green, blue (0 to 63) each
//   pixels    4, first row, rows, then rows x 320 palette indices
//   speaker   5, on, u16 divisor, f64 the machine's tick count when it switched
//   beep      6, u16 milliseconds: the bell, or the short beep of a key
//             that found the type-ahead queue full
// From the page:
//   key       1, codes (1 or 2), the codes: a character, or 0 and a scan code
//   break     2: Ctrl-C or Ctrl-Break
//   size      3, u16 width, u16 height: the page's picture area in pixels
// A message from the page that is none of these, or longer than
// max_client_message, ends the session.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "host/render/screen_view.hpp"
#include "machine/machine.hpp"

namespace host::web {

using Message = std::vector<std::uint8_t>;

enum class ToPage : std::uint8_t {
  mode = 1,
  text = 2,
  palette = 3,
  pixels = 4,
  speaker = 5,
  beep = 6
};
enum class FromPage : std::uint8_t { key = 1, break_key = 2, size = 3 };

// The mode message's number for each mode.
constexpr std::uint8_t mode_number(machine::VideoMode mode) {
  return mode == machine::VideoMode::vga ? 19 : 0;
}

inline constexpr std::size_t max_client_message = 8;

// Brings the page from what it was last sent to what the screen shows now
// (the text mode's cells and cursor, or mode 19's pixels and palette),
// with only what changed: the cells that differ, the palette alone when only
// the palette moved (the demo's fades), the rows of mode 19 that changed.
// The first update after construction or reset() sends everything.
class ScreenEncoder {
 public:
  // Appends the messages for `m` to `out`. `blink_clock` is how long the
  // display has been showing, which sets the page's blink phase.
  void update(const render::ScreenView& screen, std::chrono::milliseconds blink_clock,
              std::vector<Message>& out);
  void update(const machine::Machine& m, std::chrono::milliseconds blink_clock,
              std::vector<Message>& out) {
    update(render::ScreenView::of(m), blink_clock, out);
  }
  void reset();

 private:
  void update_text(const render::ScreenView& screen, std::chrono::milliseconds blink_clock,
                   bool everything, std::vector<Message>& out);
  void update_vga(const render::ScreenView& screen, bool everything, std::vector<Message>& out);

  bool sent_ = false;
  machine::VideoMode mode_ = machine::VideoMode::text;
  std::array<std::uint8_t, machine::screen_image_bytes> text_{};
  std::array<std::uint8_t, 2> cursor_{};
  bool text_sent_ = false;
  std::array<std::uint8_t, machine::vga_width * machine::vga_height> pixels_{};
  machine::Palette palette_{};
  bool vga_sent_ = false;
};

Message speaker_message(bool on, std::uint16_t divisor, std::uint64_t ticks);
Message beep_message(std::chrono::milliseconds length);

struct KeyMessage {
  machine::Key key;
};
struct BreakMessage {};
struct SizeMessage {
  int width;
  int height;
};
using PageMessage = std::variant<KeyMessage, BreakMessage, SizeMessage>;

// Empty for anything the page does not send.
std::optional<PageMessage> parse_page_message(std::span<const std::uint8_t> bytes);

// What the page would send; the tests' page speaks through these.
Message key_message(const machine::Key& key);
Message break_message();
Message size_message(int width, int height);

}  // namespace host::web
