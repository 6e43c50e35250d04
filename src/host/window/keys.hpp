#pragma once
// Keys of today's keyboard as the codes the program reads: characters as
// their code page 437 codes, keys without a character as 0 and the BIOS
// scan code.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/keyboard.hpp"

namespace host::window {

struct KeyBinding {
  SDL_Keycode key;
  machine::Key code;
};

// Keys whose code does not come as text.
inline constexpr std::array<KeyBinding, 25> key_bindings = {{
    {SDLK_RETURN, machine::Key::single(13)},     {SDLK_KP_ENTER, machine::Key::single(13)},
    {SDLK_ESCAPE, machine::Key::single(27)},     {SDLK_BACKSPACE, machine::Key::single(8)},
    {SDLK_TAB, machine::Key::single(9)},         {SDLK_UP, machine::Key::extended(72)},
    {SDLK_DOWN, machine::Key::extended(80)},     {SDLK_LEFT, machine::Key::extended(75)},
    {SDLK_RIGHT, machine::Key::extended(77)},    {SDLK_HOME, machine::Key::extended(71)},
    {SDLK_END, machine::Key::extended(79)},      {SDLK_PAGEUP, machine::Key::extended(73)},
    {SDLK_PAGEDOWN, machine::Key::extended(81)}, {SDLK_INSERT, machine::Key::extended(82)},
    {SDLK_DELETE, machine::Key::extended(83)},   {SDLK_F1, machine::Key::extended(59)},
    {SDLK_F2, machine::Key::extended(60)},       {SDLK_F3, machine::Key::extended(61)},
    {SDLK_F4, machine::Key::extended(62)},       {SDLK_F5, machine::Key::extended(63)},
    {SDLK_F6, machine::Key::extended(64)},       {SDLK_F7, machine::Key::extended(65)},
    {SDLK_F8, machine::Key::extended(66)},       {SDLK_F9, machine::Key::extended(67)},
    {SDLK_F10, machine::Key::extended(68)},
}};

// The keypad with Num Lock off is the cursor keys; with it on, its digits
// come as text.
inline constexpr std::array<KeyBinding, 10> keypad_bindings = {{
    {SDLK_KP_8, machine::Key::extended(72)},
    {SDLK_KP_2, machine::Key::extended(80)},
    {SDLK_KP_4, machine::Key::extended(75)},
    {SDLK_KP_6, machine::Key::extended(77)},
    {SDLK_KP_7, machine::Key::extended(71)},
    {SDLK_KP_1, machine::Key::extended(79)},
    {SDLK_KP_9, machine::Key::extended(73)},
    {SDLK_KP_3, machine::Key::extended(81)},
    {SDLK_KP_0, machine::Key::extended(82)},
    {SDLK_KP_PERIOD, machine::Key::extended(83)},
}};

// What a key press means to the window.
struct KeyPress {
  enum class Action {
    key,                // `key` goes into the type-ahead queue
    break_key,          // Ctrl-C, Ctrl-Break: the program ends at once
    toggle_fullscreen,  // Alt+Enter
  };
  Action action = Action::key;
  machine::Key key;
};

// Empty for a key whose code, if any, comes as text.
std::optional<KeyPress> translate_key(SDL_Keycode key, std::uint16_t modifiers);

// Typed text (UTF-8) as code page 437 codes; characters the code page lacks
// are left out.
std::vector<std::uint8_t> text_codes(std::string_view utf8);

}  // namespace host::window
