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

#include "machine/key_codes.hpp"

namespace host::window {

struct KeyBinding {
  SDL_Keycode key;
  machine::Key code;
};

using machine::Key;
using machine::ScanCode;

// Keys whose code does not come as text.
inline constexpr std::array<KeyBinding, 25> key_bindings = {{
    {SDLK_RETURN, Key::single(13)},
    {SDLK_KP_ENTER, Key::single(13)},
    {SDLK_ESCAPE, Key::single(27)},
    {SDLK_BACKSPACE, Key::single(8)},
    {SDLK_TAB, Key::single(9)},
    {SDLK_UP, Key::extended(ScanCode::up)},
    {SDLK_DOWN, Key::extended(ScanCode::down)},
    {SDLK_LEFT, Key::extended(ScanCode::left)},
    {SDLK_RIGHT, Key::extended(ScanCode::right)},
    {SDLK_HOME, Key::extended(ScanCode::home)},
    {SDLK_END, Key::extended(ScanCode::end)},
    {SDLK_PAGEUP, Key::extended(ScanCode::page_up)},
    {SDLK_PAGEDOWN, Key::extended(ScanCode::page_down)},
    {SDLK_INSERT, Key::extended(ScanCode::insert)},
    {SDLK_DELETE, Key::extended(ScanCode::del)},
    {SDLK_F1, Key::extended(ScanCode::f1)},
    {SDLK_F2, Key::extended(ScanCode::f2)},
    {SDLK_F3, Key::extended(ScanCode::f3)},
    {SDLK_F4, Key::extended(ScanCode::f4)},
    {SDLK_F5, Key::extended(ScanCode::f5)},
    {SDLK_F6, Key::extended(ScanCode::f6)},
    {SDLK_F7, Key::extended(ScanCode::f7)},
    {SDLK_F8, Key::extended(ScanCode::f8)},
    {SDLK_F9, Key::extended(ScanCode::f9)},
    {SDLK_F10, Key::extended(ScanCode::f10)},
}};

// The keypad with Num Lock off is the cursor keys; with it on, its digits
// come as text.
inline constexpr std::array<KeyBinding, 10> keypad_bindings = {{
    {SDLK_KP_8, Key::extended(ScanCode::up)},
    {SDLK_KP_2, Key::extended(ScanCode::down)},
    {SDLK_KP_4, Key::extended(ScanCode::left)},
    {SDLK_KP_6, Key::extended(ScanCode::right)},
    {SDLK_KP_7, Key::extended(ScanCode::home)},
    {SDLK_KP_1, Key::extended(ScanCode::end)},
    {SDLK_KP_9, Key::extended(ScanCode::page_up)},
    {SDLK_KP_3, Key::extended(ScanCode::page_down)},
    {SDLK_KP_0, Key::extended(ScanCode::insert)},
    {SDLK_KP_PERIOD, Key::extended(ScanCode::del)},
}};

// What a key press means to the window.
struct KeyPress {
  enum class Action {
    key,                // `key` is typed (Ctrl-C among them, which the machine takes as the break)
    ctrl_break,         // Ctrl-Break, which has no code
    toggle_fullscreen,  // Alt+Enter
  };
  Action action = Action::key;
  machine::Key key;
};

// Empty for a key whose code, if any, comes as text.
std::optional<KeyPress> translate_key(SDL_Keycode key, std::uint16_t modifiers);

// Typed text (UTF-8) as the codes the machine types for it; characters
// without one are left out.
std::vector<std::uint8_t> text_codes(std::string_view utf8);

}  // namespace host::window
