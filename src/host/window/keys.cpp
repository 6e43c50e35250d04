#include "host/window/keys.hpp"

#include <algorithm>
#include <span>

#include "machine/cp437.hpp"

namespace host::window {

namespace {

std::optional<machine::Key> find(std::span<const KeyBinding> table, SDL_Keycode key) {
  for (const KeyBinding& b : table) {
    if (b.key == key)
      return b.code;
  }
  return std::nullopt;
}

// Codes the keys give: Ctrl-C, Backspace, Tab, Ctrl-J, Enter and
// Escape. Their glyphs typed as text would act as those keys.
bool key_code(std::size_t code) {
  return code == 3 || code == 8 || code == 9 || code == 10 || code == 13 || code == 27;
}

std::optional<std::uint8_t> cp437_code(char32_t c) {
  if (c >= 0x20 && c < 0x7F)
    return static_cast<std::uint8_t>(c);
  // The glyphs below the space (§ and ¶ among them), and above.
  for (std::size_t code = 1; code < machine::cp437_to_unicode.size(); ++code) {
    if (code >= 0x20 && code < 0x7F)
      continue;
    if (machine::cp437_to_unicode[code] == c)
      return key_code(code) ? std::nullopt : std::optional<std::uint8_t>(code);
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyPress> translate_key(SDL_Keycode key, std::uint16_t modifiers) {
  const bool ctrl = modifiers & KMOD_CTRL;
  const bool alt = modifiers & KMOD_ALT;
  if (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER))
    return KeyPress{KeyPress::Action::toggle_fullscreen, {}};
  if (ctrl && (key == SDLK_c || key == SDLK_PAUSE))
    return KeyPress{KeyPress::Action::break_key, {}};
  // Control and a letter give the control codes, which come as no text.
  if (ctrl && key >= SDLK_a && key <= SDLK_z) {
    return KeyPress{KeyPress::Action::key,
                    machine::Key::single(static_cast<std::uint8_t>(key - SDLK_a + 1))};
  }
  if (const auto code = find(key_bindings, key))
    return KeyPress{KeyPress::Action::key, *code};
  if (!(modifiers & KMOD_NUM)) {
    if (const auto code = find(keypad_bindings, key))
      return KeyPress{KeyPress::Action::key, *code};
  }
  return std::nullopt;
}

std::vector<std::uint8_t> text_codes(std::string_view utf8) {
  std::vector<std::uint8_t> codes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1Fu
                 : length == 3 ? lead & 0x0Fu
                               : lead & 0x07u;
    length = std::min(length, utf8.size() - i);
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += length;
    if (const auto code = cp437_code(c))
      codes.push_back(*code);
  }
  return codes;
}

}  // namespace host::window
