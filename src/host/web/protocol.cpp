/*
 * Turns the machine's screen, speaker and bell into bytes for the page, and the page's bytes back
 * into typed messages. ScreenEncoder keeps a copy of what it last sent in each mode, compares the
 * new screen with it, and updates the copy only along with a message, so copy and page stay in
 * step as long as the messages are delivered in order. The remaining functions keep no state.
 */
#include "host/web/protocol.hpp"

#include <algorithm>
#include <cstring>

namespace host::web {

namespace {

// Low byte first, and anything above 16 bits is dropped: 0x1234 goes out as 34 12.
void put16(Message& m, unsigned v) {
  m.push_back(static_cast<std::uint8_t>(v & 0xFF));
  m.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(Message& m, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must have checked that b holds i + 1.
unsigned get16(std::span<const std::uint8_t> b, std::size_t i) {
  return b[i] | (unsigned{b[i + 1]} << 8);
}

// A run's header costs as much as two cells, so changed cells closer than
// that travel in one run with the unchanged ones between.
constexpr std::size_t run_join_gap = 2;

// Rows and columns count from 1, which leaves 0 0 free to mean no cursor. A position outside the
// screen is sent that way too.
std::array<std::uint8_t, 2> cursor_of(machine::Position p) {
  if (p.row < 1 || p.row > machine::text_rows || p.column < 1 || p.column > machine::text_columns)
    return {0, 0};
  return {static_cast<std::uint8_t>(p.row), static_cast<std::uint8_t>(p.column)};
}

}  // namespace

// A fresh encoder clears the three sent flags together with the copies, so the next update repeats
// the mode as well as the picture.
void ScreenEncoder::reset() {
  *this = ScreenEncoder();
}

void ScreenEncoder::update(const render::ScreenView& m, std::chrono::milliseconds blink_clock,
                           std::vector<Message>& out) {
  // The mode goes ahead of the picture, so the page knows which screen the messages after it
  // belong to.
  const bool mode_changed = !sent_ || m.mode != mode_;
  if (mode_changed) {
    out.push_back({static_cast<std::uint8_t>(ToPage::mode), mode_number(m.mode)});
    mode_ = m.mode;
    sent_ = true;
  }
  // Only what shows is sent; the page keeps the other mode's last state.
  if (m.mode == machine::VideoMode::vga) {
    update_vga(m, !vga_sent_, out);
    vga_sent_ = true;
  } else {
    update_text(m, blink_clock, !text_sent_, out);
    text_sent_ = true;
  }
}

void ScreenEncoder::update_text(const render::ScreenView& m, std::chrono::milliseconds blink_clock,
                                bool everything, std::vector<Message>& out) {
  const auto bytes = m.text;
  const auto cursor = cursor_of(m.cursor);
  Message msg{static_cast<std::uint8_t>(ToPage::text), cursor[0], cursor[1]};
  put32(msg, static_cast<std::uint32_t>(blink_clock.count()));
  const std::size_t header = msg.size();
  constexpr std::size_t cells = machine::screen_image_bytes / 2;
  // With `everything` set the copy is not consulted: it starts as zeros the page never received,
  // and cells equal to them would be left out.
  auto differs = [&](std::size_t cell) {
    return everything || bytes[2 * cell] != text_[2 * cell] ||
           bytes[2 * cell + 1] != text_[2 * cell + 1];
  };
  for (std::size_t cell = 0; cell < cells;) {
    if (!differs(cell)) {
      ++cell;
      continue;
    }
    std::size_t end = cell + 1;  // one past the last changed cell of the run
    // The search window moves on with `end`. If cells 10 and 13 changed, end is 11 and 13 is
    // within 11 + 2, so one run of 4 cells goes out; with 10 and 14 the second starts a run of its
    // own.
    for (std::size_t next = end; next < cells && next <= end + run_join_gap; ++next) {
      if (differs(next))
        end = next + 1;
    }
    put16(msg, static_cast<unsigned>(cell));
    put16(msg, static_cast<unsigned>(end - cell));
    msg.insert(msg.end(), bytes.begin() + static_cast<std::ptrdiff_t>(2 * cell),
               bytes.begin() + static_cast<std::ptrdiff_t>(2 * end));
    cell = end;
  }
  // The blink clock alone is no reason to send. A cursor that moved over unchanged cells is, and
  // its message is just the 7-byte header.
  if (msg.size() == header && cursor == cursor_ && !everything)
    return;
  std::copy(bytes.begin(), bytes.end(), text_.begin());
  cursor_ = cursor;
  out.push_back(std::move(msg));
}

void ScreenEncoder::update_vga(const render::ScreenView& vga, bool everything,
                               std::vector<Message>& out) {
  const auto& palette = *vga.palette;
  // One range runs from the first changed entry to the last, unchanged ones between included. Its
  // length travels less one, since a full palette's 256 would not fit in a byte.
  int first = -1, last = -1;
  for (int i = 0; i < 256; ++i) {
    if (everything ||
        palette[static_cast<std::size_t>(i)] != palette_[static_cast<std::size_t>(i)]) {
      if (first < 0)
        first = i;
      last = i;
    }
  }
  if (first >= 0) {
    Message msg{static_cast<std::uint8_t>(ToPage::palette), static_cast<std::uint8_t>(first),
                static_cast<std::uint8_t>(last - first)};
    for (int i = first; i <= last; ++i) {
      // Keeps the 6 bits of a colour level, 0 to 63.
      for (const std::uint8_t c : palette[static_cast<std::size_t>(i)])
        msg.push_back(c & 0x3F);
    }
    palette_ = palette;
    out.push_back(std::move(msg));
  }

  const auto pixels = vga.pixels;
  constexpr std::size_t row = machine::vga_width;
  int top = -1, bottom = -1;
  // Rows are compared whole, and one band covers all that differ: changes in rows 10 and 12 send
  // top 10, count 3 and 960 bytes of pixels.
  for (int y = 0; y < machine::vga_height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * row;
    if (everything || std::memcmp(pixels.data() + at, pixels_.data() + at, row) != 0) {
      if (top < 0)
        top = y;
      bottom = y;
    }
  }
  if (top >= 0) {
    Message msg{static_cast<std::uint8_t>(ToPage::pixels), static_cast<std::uint8_t>(top),
                static_cast<std::uint8_t>(bottom - top + 1)};
    const auto from = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * row);
    const auto to = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(bottom + 1) * row);
    msg.insert(msg.end(), pixels.begin() + from, pixels.begin() + to);
    // Rows outside the band already match the copy, so only the band is stored.
    std::copy(pixels.begin() + from, pixels.begin() + to, pixels_.begin() + from);
    out.push_back(std::move(msg));
  }
}

// The tick count goes as a double, exact up to 2 to the 53rd. Its low half is written first, which
// makes the eight bytes a little-endian f64.
Message speaker_message(bool on, std::uint16_t divisor, std::uint64_t ticks) {
  Message msg{static_cast<std::uint8_t>(ToPage::speaker), static_cast<std::uint8_t>(on ? 1 : 0)};
  put16(msg, divisor);
  // The double's bits, copied: emscripten's libc++ has no std::bit_cast.
  const double at = static_cast<double>(ticks);
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof at);
  std::memcpy(&bits, &at, sizeof bits);
  put32(msg, static_cast<std::uint32_t>(bits));
  put32(msg, static_cast<std::uint32_t>(bits >> 32));
  return msg;
}

Message beep_message(std::chrono::milliseconds length) {
  Message msg{static_cast<std::uint8_t>(ToPage::beep)};
  // Without the clamp put16 would wrap: 70000 ms would become 4464 instead of 65535.
  put16(msg, static_cast<unsigned>(std::clamp<std::int64_t>(length.count(), 0, 0xFFFF)));
  return msg;
}

// Each type is accepted only at its exact length, so a message with bytes left over is refused as
// a short one is. The size check comes first because the type is read from bytes[0].
std::optional<PageMessage> parse_page_message(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > max_client_message)
    return std::nullopt;
  switch (static_cast<FromPage>(bytes[0])) {
    case FromPage::key:
      if (bytes.size() == 3 && bytes[1] == 1)
        return KeyMessage{machine::Key::single(bytes[2])};
      // A two-code key is 0 and the scan code of a key the PC has.
      if (bytes.size() == 4 && bytes[1] == 2 && bytes[2] == 0 && machine::is_scan_code(bytes[3]))
        return KeyMessage{machine::Key::extended(static_cast<machine::ScanCode>(bytes[3]))};
      return std::nullopt;
    case FromPage::break_key:
      if (bytes.size() == 1)
        return BreakMessage{};
      return std::nullopt;
    case FromPage::size:
      // The bytes 3, 80 02, E0 01 (hex) give 640 by 480. The length check is what makes both get16
      // reads valid.
      if (bytes.size() == 5)
        return SizeMessage{static_cast<int>(get16(bytes, 1)), static_cast<int>(get16(bytes, 3))};
      return std::nullopt;
  }
  // A type byte that names no message matches no case and ends here.
  return std::nullopt;
}

Message key_message(const machine::Key& key) {
  Message msg{static_cast<std::uint8_t>(FromPage::key),
              static_cast<std::uint8_t>(key.code_count())};
  for (std::size_t i = 0; i < key.code_count(); ++i)
    msg.push_back(key.code(i));
  return msg;
}

Message break_message() {
  return {static_cast<std::uint8_t>(FromPage::break_key)};
}

Message size_message(int width, int height) {
  Message msg{static_cast<std::uint8_t>(FromPage::size)};
  // Clamped for the same reason as the beep's length; a negative size becomes 0.
  put16(msg, static_cast<unsigned>(std::clamp(width, 0, 0xFFFF)));
  put16(msg, static_cast<unsigned>(std::clamp(height, 0, 0xFFFF)));
  return msg;
}

}  // namespace host::web
