/*
 * Type-ahead as a ring of whole keys, with a two-code key's scan code held outside it between
 * reads.
 */
#include "machine/keyboard.hpp"

namespace machine {

bool Keyboard::push(Key key) {
  if (count_ == capacity)
    return false;
  // With head 13 and 4 keys waiting, the slot is 17 % 15 = 2.
  ring_[(head_ + count_) % capacity] = key;
  ++count_;
  return true;
}

std::optional<Keyboard::Read> Keyboard::take() {
  if (pending_second_) {
    const std::uint8_t code = *pending_second_;
    pending_second_.reset();
    return Read{code, true};
  }
  if (count_ == 0)
    return std::nullopt;
  const Key key = ring_[head_];
  head_ = (head_ + 1) % capacity;
  --count_;
  if (key.code_count() == 2)
    pending_second_ = key.code(1);
  return Read{key.code(0), false};
}

}  // namespace machine
