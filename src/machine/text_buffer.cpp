/*
 * Whole-screen changes to the text page, each raising the version once however many cells it
 * touches, even if none ends up different.
 */
#include "machine/text_buffer.hpp"

#include <algorithm>

namespace machine {

void TextBuffer::fill(std::uint8_t character, std::uint8_t attribute) {
  for (std::size_t i = 0; i < bytes_.size(); i += 2) {
    bytes_[i] = character;
    bytes_[i + 1] = attribute;
  }
  ++version_;
}

void TextBuffer::scroll_up(std::uint8_t fill_attribute) {
  constexpr std::size_t row_bytes = 2 * text_columns;
  // The ranges overlap; a forward copy is right because the destination begins before the source.
  std::copy(bytes_.begin() + row_bytes, bytes_.end(), bytes_.begin());
  for (std::size_t i = bytes_.size() - row_bytes; i < bytes_.size(); i += 2) {
    bytes_[i] = ' ';
    bytes_[i + 1] = fill_attribute;
  }
  ++version_;
}

void TextBuffer::copy_from(std::span<const std::uint8_t> image) {
  std::copy_n(image.begin(), std::min(image.size(), bytes_.size()), bytes_.begin());
  ++version_;
}

}  // namespace machine
