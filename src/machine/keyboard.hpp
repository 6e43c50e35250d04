#pragma once
// The keyboard's type-ahead queue, as the BIOS keeps it: keys wait in order
// until the program reads them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine/key_codes.hpp"

namespace machine {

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

 private:
  std::array<Key, capacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::optional<std::uint8_t> pending_second_;
};

}  // namespace machine
