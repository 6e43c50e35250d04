// Makes the browser page's files into a C++ source the program carries, and
// writes the page's tables (the 8 x 16 font, the text colours, what each key
// and each typed character gives) from the program's own tables, so that the
// page draws and types as the window does.
//
//   web_assets OUT.cpp PAGE_DIR
//
// PAGE_DIR holds index.html, page.js and page.css. Any file missing or
// unwritable ends the tool with status 1 and leaves OUT.cpp as it was.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/audio/speaker_synth.hpp"
#include "host/render/render.hpp"
#include "host/window/keys.hpp"
#include "machine/cp437.hpp"
#include "machine/timer.hpp"
#include "machine/vga.hpp"
#include "output_file.hpp"

namespace {

struct PageFile {
  const char* path;  // as the server serves it
  const char* file;  // in PAGE_DIR, or empty for the generated tables
  const char* content_type;
};

constexpr std::array<PageFile, 4> page_files = {{
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/tables.js", "", "text/javascript; charset=utf-8"},
}};

// The browser's names of the keys (KeyboardEvent.key) and the window's key
// each is. Which code a key gives is the window's translate_key alone.
struct BrowserKey {
  const char* name;
  SDL_Keycode key;
};

std::vector<BrowserKey> browser_keys() {
  std::vector<BrowserKey> keys = {
      {"Enter", SDLK_RETURN},
      {"Escape", SDLK_ESCAPE},
      {"Backspace", SDLK_BACKSPACE},
      {"Tab", SDLK_TAB},
      {"ArrowUp", SDLK_UP},
      {"ArrowDown", SDLK_DOWN},
      {"ArrowLeft", SDLK_LEFT},
      {"ArrowRight", SDLK_RIGHT},
      {"Home", SDLK_HOME},
      {"End", SDLK_END},
      {"PageUp", SDLK_PAGEUP},
      {"PageDown", SDLK_PAGEDOWN},
      {"Insert", SDLK_INSERT},
      {"Delete", SDLK_DELETE},
      {"Pause", SDLK_PAUSE},
      // Ctrl-Break, as most browsers name it.
      {"Cancel", SDLK_PAUSE},
  };
  static const std::array<std::string, 12> function_names = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                             "F7", "F8", "F9", "F10", "F11", "F12"};
  static const std::array<SDL_Keycode, 12> function_keys = {SDLK_F1, SDLK_F2,  SDLK_F3,  SDLK_F4,
                                                            SDLK_F5, SDLK_F6,  SDLK_F7,  SDLK_F8,
                                                            SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
  for (std::size_t i = 0; i < function_keys.size(); ++i)
    keys.push_back({function_names[i].c_str(), function_keys[i]});
  static std::array<std::string, 26> letters;
  for (int i = 0; i < 26; ++i) {
    letters[static_cast<std::size_t>(i)] = std::string(1, static_cast<char>('a' + i));
    keys.push_back({letters[static_cast<std::size_t>(i)].c_str(), SDLK_a + i});
  }
  return keys;
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string tables_js() {
  std::ostringstream js;
  js << "// Made at build time from the program's own tables: do not edit.\n"
        "\"use strict\";\n"
        "const BMD_TABLES = {\n";
  // 256 glyphs of 16 rows, one byte a row, the leftmost pixel in bit 7.
  js << "  font8x16: [";
  for (const auto& glyph : host::render::font_8x16) {
    for (const std::uint8_t row : glyph)
      js << static_cast<int>(row) << ',';
  }
  js << "],\n  textColours: [";
  for (const auto& c : machine::text_colours)
    js << '[' << int{c[0]} << ',' << int{c[1]} << ',' << int{c[2]} << "],";
  // "MODS KEY": [action, codes...], MODS "" or "ctrl" or "alt"; action 0 a
  // key, 1 the break key, 2 full screen.
  js << "],\n  keys: {\n";
  struct Mods {
    const char* name;
    std::uint16_t sdl;
  };
  const std::array<Mods, 3> mods = {{{"", KMOD_NUM}, {"ctrl", KMOD_LCTRL}, {"alt", KMOD_LALT}}};
  for (const BrowserKey& k : browser_keys()) {
    for (const Mods& m : mods) {
      const auto press = host::window::translate_key(k.key, m.sdl);
      if (!press)
        continue;
      js << "    \"" << m.name << ' ' << k.name << "\": [";
      using Action = host::window::KeyPress::Action;
      js << (press->action == Action::key ? 0 : press->action == Action::ctrl_break ? 1 : 2);
      if (press->action == Action::key) {
        for (std::size_t i = 0; i < press->key.code_count(); ++i)
          js << ',' << int{press->key.code(i)};
      }
      js << "],\n";
    }
  }
  // What each character typed as text gives: its code page 437 code, where it has one.
  js << "  },\n  typed: {\n";
  for (std::size_t code = 1; code < machine::cp437_to_unicode.size(); ++code) {
    const char32_t c = machine::cp437_to_unicode[code];
    const auto codes = host::window::text_codes(utf8(c));
    if (codes.size() == 1)
      js << "    " << static_cast<std::uint32_t>(c) << ": " << int{codes[0]} << ",\n";
  }
  js << "  },\n";
  js << "  timerHz: " << machine::timer_input_hz << ",\n";
  js << "  beepDivisor: " << host::audio::beep_divisor << ",\n";
  js << "  bellMs: " << host::audio::bell_length.count() << ",\n";
  js << "};\n";
  return js.str();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

std::string source_of(const std::vector<std::string>& contents) {
  std::ostringstream cpp;
  cpp << "// Made by tools/web_assets from src/host/web/page and the program's tables.\n"
         "#include \"host/web/assets.hpp\"\n\nnamespace host::web {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    cpp << "constexpr unsigned char file_" << i << "[] = {";
    for (std::size_t b = 0; b < contents[i].size(); ++b) {
      if (b % 16 == 0)
        cpp << "\n   ";
      cpp << ' ' << static_cast<int>(static_cast<unsigned char>(contents[i][b])) << ',';
    }
    cpp << "\n    0};\n\n";
  }
  cpp << "}  // namespace\n\nconst std::array<Asset, " << contents.size() << "> assets = {{\n";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    cpp << "    {\"" << page_files[i].path << "\", \"" << page_files[i].content_type
        << "\", {reinterpret_cast<const char*>(file_" << i << "), " << contents[i].size()
        << "}},\n";
  }
  cpp << "}};\n\n}  // namespace host::web\n";
  return cpp.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: web_assets OUT.cpp PAGE_DIR\n";
    return 2;
  }
  const std::filesystem::path out_path = argv[1];
  try {
    std::vector<std::string> contents;
    for (const PageFile& f : page_files)
      contents.push_back(*f.file ? read_file(std::filesystem::path(argv[2]) / f.file)
                                 : tables_js());
    tools::write_output(out_path, source_of(contents));
  } catch (const std::exception& e) {
    tools::discard_output(out_path);
    std::cerr << "web_assets: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
