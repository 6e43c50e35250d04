// Keys of the window as the codes the program reads.

#include "host/window/keys.hpp"

#include <gtest/gtest.h>

namespace host::window {
namespace {

using Action = KeyPress::Action;

TEST(WindowKeys, KeysWithoutTextBecomeTheirCodes) {
  struct Case {
    SDL_Keycode key;
    std::uint16_t modifiers;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {SDLK_RETURN, 0, {13}},
      {SDLK_KP_ENTER, 0, {13}},
      {SDLK_ESCAPE, 0, {27}},
      {SDLK_BACKSPACE, 0, {8}},
      {SDLK_TAB, 0, {9}},
      {SDLK_UP, 0, {0, 72}},
      {SDLK_DOWN, 0, {0, 80}},
      {SDLK_LEFT, 0, {0, 75}},
      {SDLK_RIGHT, 0, {0, 77}},
      {SDLK_HOME, 0, {0, 71}},
      {SDLK_END, 0, {0, 79}},
      {SDLK_PAGEUP, 0, {0, 73}},
      {SDLK_PAGEDOWN, 0, {0, 81}},
      {SDLK_INSERT, 0, {0, 82}},
      {SDLK_DELETE, 0, {0, 83}},
      {SDLK_F1, 0, {0, 59}},
      {SDLK_F2, 0, {0, 60}},
      {SDLK_F5, 0, {0, 63}},
      {SDLK_F9, 0, {0, 67}},
      {SDLK_F10, 0, {0, 68}},
      {SDLK_RETURN, KMOD_SHIFT, {13}},
      // The keypad without Num Lock is the cursor block.
      {SDLK_KP_8, 0, {0, 72}},
      {SDLK_KP_2, 0, {0, 80}},
      {SDLK_KP_4, 0, {0, 75}},
      {SDLK_KP_6, 0, {0, 77}},
      {SDLK_KP_7, 0, {0, 71}},
      {SDLK_KP_1, 0, {0, 79}},
      {SDLK_KP_9, 0, {0, 73}},
      {SDLK_KP_3, 0, {0, 81}},
      {SDLK_KP_0, 0, {0, 82}},
      {SDLK_KP_PERIOD, 0, {0, 83}},
      // Control and a letter: the control code, which comes as no text.
      {SDLK_a, KMOD_LCTRL, {1}},
      {SDLK_z, KMOD_RCTRL, {26}},
      // Ctrl-C too: the machine takes its code as the break key.
      {SDLK_c, KMOD_LCTRL, {3}},
  };
  for (const Case& c : cases) {
    const auto press = translate_key(c.key, c.modifiers);
    ASSERT_TRUE(press.has_value()) << SDL_GetKeyName(c.key);
    EXPECT_EQ(press->action, Action::key) << SDL_GetKeyName(c.key);
    std::vector<int> codes;
    for (std::size_t i = 0; i < press->key.code_count(); ++i)
      codes.push_back(press->key.code(i));
    EXPECT_EQ(codes, c.codes) << SDL_GetKeyName(c.key);
  }
}

TEST(WindowKeys, BreakFullScreenAndKeysLeftToText) {
  struct Case {
    SDL_Keycode key;
    std::uint16_t modifiers;
    std::optional<Action> action;
  };
  const Case cases[] = {
      {SDLK_PAUSE, KMOD_RCTRL, Action::ctrl_break},
      {SDLK_RETURN, KMOD_LALT, Action::toggle_fullscreen},
      {SDLK_KP_ENTER, KMOD_RALT, Action::toggle_fullscreen},
      // Characters come as text; the keypad with Num Lock too.
      {SDLK_a, 0, std::nullopt},
      {SDLK_c, 0, std::nullopt},
      {SDLK_9, KMOD_SHIFT, std::nullopt},
      {SDLK_KP_8, KMOD_NUM, std::nullopt},
      // Not keys of the keyboard the program knows.
      {SDLK_F11, 0, std::nullopt},
      {SDLK_LSHIFT, KMOD_LSHIFT, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto press = translate_key(c.key, c.modifiers);
    EXPECT_EQ(press ? std::optional(press->action) : std::nullopt, c.action)
        << SDL_GetKeyName(c.key);
  }
}

TEST(WindowKeys, TextBecomesCodePage437) {
  struct Case {
    const char* utf8;
    std::vector<std::uint8_t> codes;
  };
  const Case cases[] = {
      {"a", {'a'}},
      {"Z9 ~", {'Z', '9', ' ', '~'}},
      {"\xC3\xA9", {0x82}},                        // é
      {"\xC2\xA3", {0x9C}},                        // £
      {"\xC3\x9F\xC2\xB1", {0xE1, 0xF1}},          // ß ±
      {"\xC2\xA7\xC2\xB6", {0x15, 0x14}},          // § ¶
      {"\xE2\x98\xBA\xE2\x8C\x82", {0x01, 0x7F}},  // ☺ ⌂
      // The glyphs of the codes that keys give, Ctrl-C, Backspace, Tab,
      // Enter and Escape among them, are not typed as text: ♥ ◘ ○ ◙ ♪ ←
      {"\xE2\x99\xA5\xE2\x97\x98\xE2\x97\x8B\xE2\x97\x99\xE2\x99\xAA\xE2\x86\x90", {}},
      {"\xE2\x82\xAC", {}},                // € has no code
      {"x\xF0\x9F\x98\x80y", {'x', 'y'}},  // nor an emoji
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_codes(c.utf8), c.codes) << c.utf8;
}

}  // namespace
}  // namespace host::window
