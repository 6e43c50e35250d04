#pragma once
// The SAUCE record that ANSI art files end with: who made the picture, when,
// and how a viewer is to show it.

#include <cstdint>
#include <string>
#include <vector>

namespace host::exporting {

struct Sauce {
  std::string title;   // up to 35 characters
  std::string author;  // up to 20
  std::string group;   // up to 20
  std::string date;    // CCYYMMDD
  // Lines of up to 64 characters, in a comment block before the record.
  std::vector<std::string> comments;
  std::uint16_t columns = 80;
  std::uint16_t lines = 25;
  // Blinking stays blinking (no iCE colour); the 9-pixel letter spacing and
  // the 4:3 aspect of a VGA monitor in the text mode.
  std::uint8_t flags = 0x04 | 0x08;
  std::string font = "IBM VGA";
};

// The end-of-file mark, the comment block and the 128-byte record that
// follow `file_size` bytes of a character file in ANSI.
std::string sauce_trailer(const Sauce& sauce, std::uint32_t file_size);

}  // namespace host::exporting
