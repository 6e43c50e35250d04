/*
 * Turns SDL key presses into window actions or key codes, by tests of which the first match wins,
 * and typed text into code page 437 codes.
 */
#include "host/window/keys.hpp"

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

}  // namespace

std::optional<KeyPress> translate_key(SDL_Keycode key, std::uint16_t modifiers) {
  const bool ctrl = modifiers & KMOD_CTRL;
  const bool alt = modifiers & KMOD_ALT;
  // Tested before the tables, where Enter would match as plain code 13 whatever the modifiers.
  if (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER))
    return KeyPress{KeyPress::Action::toggle_fullscreen, {}};
  if (ctrl && key == SDLK_PAUSE)
    return KeyPress{KeyPress::Action::ctrl_break, {}};
  // Control and a letter give the control codes, which come as no text.
  if (ctrl && key >= SDLK_a && key <= SDLK_z) {
    // Ctrl-C gives 'c' - 'a' + 1 = 3; the range test keeps codes within 1 to 26.
    return KeyPress{KeyPress::Action::key,
                    Key::single(static_cast<std::uint8_t>(key - SDLK_a + 1))};
  }
  if (const auto code = find(key_bindings, key))
    return KeyPress{KeyPress::Action::key, *code};
  // With Num Lock on, keypad 8 falls through to the empty result, not cursor up.
  if (!(modifiers & KMOD_NUM)) {
    if (const auto code = find(keypad_bindings, key))
      return KeyPress{KeyPress::Action::key, *code};
  }
  return std::nullopt;
}

std::vector<std::uint8_t> text_codes(std::string_view utf8) {
  std::vector<std::uint8_t> codes;
  // Codes follow the order of decoding, at most one for each character.
  machine::decode_utf8(utf8, [&](char32_t c) {
    if (const auto code = machine::typed_character(c))
      codes.push_back(*code);
  });
  return codes;
}

}  // namespace host::window
