#pragma once
// The keyboard's type-ahead queue, as the BIOS keeps it: keys wait in order
// until the program reads them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace machine {

// One key press as the program will read it: one code for a key with a
// character, two (0, then the scan code) for a key without one.
class Key {
 public:
  constexpr Key() = default;
  // A key read as the one code `code` (any of 0 to 255).
  static constexpr Key single(std::uint8_t code) { return Key{code, 0, 1}; }
  static constexpr Key extended(std::uint8_t scan_code) { return Key{0, scan_code, 2}; }

  std::uint8_t code(std::size_t i) const { return codes_[i]; }
  std::size_t code_count() const { return count_; }

 private:
  constexpr Key(std::uint8_t first, std::uint8_t second, std::uint8_t count)
      : codes_{first, second}, count_(count) {}
  std::array<std::uint8_t, 2> codes_{};
  std::uint8_t count_ = 1;
};

// BIOS scan codes of the keys without a character.
enum class ScanCode : std::uint8_t {
  f1 = 59,
  f10 = 68,
  home = 71,
  up = 72,
  page_up = 73,
  left = 75,
  right = 77,
  end = 79,
  down = 80,
  page_down = 81,
  insert = 82,
  del = 83,
  f11 = 133,
  f12 = 134,
};

// The code of Ctrl-C: read as a character, it is the break key.
inline constexpr std::uint8_t ctrl_c = 0x03;

class Keyboard {
 public:
  // The BIOS buffer has 16 slots and keeps one free: 15 keys wait at most.
  static constexpr std::size_t capacity = 15;

  // False, and the key is lost, when the queue is full (a PC beeps then).
  bool push(Key key);

  // The next code the program reads. A key's second code comes on the read
  // after its first, before any later key. A two-code key leaves its slot
  // when its first code is read, as the BIOS hands the whole key to DOS.
  struct Read {
    std::uint8_t code;
    bool second_code;  // the scan code of a key without a character
  };
  std::optional<Read> take();

  bool has_code() const { return pending_second_.has_value() || count_ > 0; }
  std::size_t size() const { return count_; }
  void clear();

 private:
  std::array<Key, capacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::optional<std::uint8_t> pending_second_;
};

}  // namespace machine
