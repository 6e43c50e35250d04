// Makes the browser page's files into a C++ source the program carries, and
// writes the page's tables (the 8 x 16 font, the text colours, what each key
// and each typed character gives, the screen's sizes, the blink timing, the
// attribute bits, the picture's placement, the message numbers) from the
// program's own tables and constants, so that the page draws and types as
// the window does and speaks the server's protocol by its numbers.
//
//   web_assets OUT.cpp PAGE_DIR ICON.png
//
// PAGE_DIR holds index.html, page.js and page.css; ICON.png is the
// program's icon (tools/make_icon), served as the page's. Any file missing
// or unwritable ends the tool with status 1 and leaves OUT.cpp as it was.
//
//   web_assets --static OUT_DIR PAGE_DIR MODULE.js MODULE.wasm FAVICON.png
//
// writes the same page with the program in it (the WebAssembly build's
// module) as a folder any static web server serves: index.html, and the
// page's script, style and tables, the module's script and .wasm and the
// favicon, each named with a checksum of its bytes so that a cache never
// keeps an old one; and bmdinfo.html, the whole of it in one file that runs
// when opened from disk. OUT_DIR is replaced only once all of it is written.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio/speaker_synth.hpp"
#include "host/render/layout.hpp"
#include "host/render/presenting.hpp"
#include "host/render/render.hpp"
#include "host/web/protocol.hpp"
#include "host/window/keys.hpp"
#include "machine/cp437.hpp"
#include "machine/timer.hpp"
#include "machine/vga.hpp"
#include "output_file.hpp"

namespace {

// Where a file's bytes come from.
enum class Source { page_dir, tables, icon };

struct PageFile {
  const char* path;  // as the server serves it
  Source source;
  const char* file;  // in PAGE_DIR
  const char* content_type;
};

constexpr std::array<PageFile, 5> page_files = {{
    {"/", Source::page_dir, "index.html", "text/html; charset=utf-8"},
    {"/page.js", Source::page_dir, "page.js", "text/javascript; charset=utf-8"},
    {"/page.css", Source::page_dir, "page.css", "text/css; charset=utf-8"},
    {"/tables.js", Source::tables, "", "text/javascript; charset=utf-8"},
    // Where a browser looks for a page's icon unasked; a PNG, as browsers take it.
    {"/favicon.ico", Source::icon, "", "image/png"},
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

// What the page does with a key of its keys table.
namespace key_action {
constexpr std::uint8_t key = 0, break_key = 1, full_screen = 2;
}

// A JavaScript array of f(0) to f(255).
template <class F>
std::string byte_table(F f) {
  std::string out = "[";
  for (int i = 0; i < 256; ++i)
    out += std::to_string(int{f(static_cast<std::uint8_t>(i))}) + ',';
  return out + ']';
}

// The screen as the adapter draws it and the monitor shows it.
void screen_js(std::ostream& js) {
  namespace render = host::render;
  js << "  columns: " << machine::text_columns << ",\n  rows: " << machine::text_rows
     << ",\n  cellWidth: " << render::cell_width << ",\n  cellHeight: " << render::cell_height
     << ",\n  textWidth: " << render::text_width << ",\n  textHeight: " << render::text_height
     << ",\n  vgaWidth: " << machine::vga_width << ",\n  vgaHeight: " << machine::vga_height
     << ",\n  paletteEntries: " << machine::Palette{}.size() << ",\n";
  // A cell of the screen the machine starts with: character, attribute.
  const machine::TextBuffer power_on;
  const auto blank = power_on.bytes();
  js << "  blank: [" << int{blank[0]} << ',' << int{blank[1]} << "],\n";
  // The sixteen text colours as 8-bit red, green, blue.
  js << "  textRgb: [";
  for (const auto& c : machine::text_colours) {
    const render::Rgb8 rgb = render::to_8bit(c);
    js << '[' << int{rgb.r} << ',' << int{rgb.g} << ',' << int{rgb.b} << "],";
  }
  js << "],\n";
  // Each byte of a DAC entry as an 8-bit intensity.
  js << "  dac8bit: " << byte_table([](std::uint8_t v) { return render::to_8bit(v); }) << ",\n";
  // Each attribute byte's colours and whether it blinks.
  js << "  foreground: " << byte_table(machine::Attribute::foreground) << ",\n";
  js << "  background: " << byte_table(machine::Attribute::background) << ",\n";
  js << "  blinks: " << byte_table(machine::Attribute::blink) << ",\n";
  // Whether each code's ninth column repeats its eighth.
  js << "  ninthColumn: " << byte_table(render::extends_into_ninth_column) << ",\n";
  js << "  cursorLines: [" << render::cursor_first_line << ',' << render::cursor_last_line
     << "],\n";
  js << "  refreshHz: " << render::refresh_hz << ",\n  blinkFrames: " << render::blink_frames
     << ",\n";
  js << "  aspect: [" << render::aspect_width << ',' << render::aspect_height
     << "],\n  weightBits: " << render::ColumnScaler::weight_bits << ",\n";
}

// The numbers of the messages between the page and the server.
void protocol_js(std::ostream& js) {
  using host::web::FromPage;
  using host::web::ToPage;
  js << "  modes: {text: " << int{host::web::mode_number(machine::VideoMode::text)}
     << ", vga: " << int{host::web::mode_number(machine::VideoMode::vga)} << "},\n";
  const auto number = [](auto type) { return static_cast<int>(type); };
  js << "  toPage: {mode: " << number(ToPage::mode) << ", text: " << number(ToPage::text)
     << ", palette: " << number(ToPage::palette) << ", pixels: " << number(ToPage::pixels)
     << ", speaker: " << number(ToPage::speaker) << ", beep: " << number(ToPage::beep) << "},\n";
  js << "  fromPage: {key: " << number(FromPage::key)
     << ", breakKey: " << number(FromPage::break_key) << ", size: " << number(FromPage::size)
     << "},\n";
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
  js << "],\n";
  // "MODS KEY": [action, codes...], MODS "" or "ctrl" or "alt"; the actions
  // as keyActions names them.
  js << "  keyActions: {key: " << int{key_action::key}
     << ", breakKey: " << int{key_action::break_key}
     << ", fullScreen: " << int{key_action::full_screen} << "},\n";
  js << "  keys: {\n";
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
      js << int{press->action == Action::key          ? key_action::key
                : press->action == Action::ctrl_break ? key_action::break_key
                                                      : key_action::full_screen};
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
    std::string typed;
    machine::append_utf8(typed, c);
    const auto codes = host::window::text_codes(typed);
    if (codes.size() == 1)
      js << "    " << static_cast<std::uint32_t>(c) << ": " << int{codes[0]} << ",\n";
  }
  js << "  },\n";
  js << "  timerHz: " << machine::timer_input_hz << ",\n";
  js << "  timerFullCount: " << machine::timer_full_count << ",\n";
  js << "  beepDivisor: " << host::audio::beep_divisor << ",\n";
  js << "  bellMs: " << host::audio::bell_length.count() << ",\n";
  screen_js(js);
  protocol_js(js);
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

// The static site.

// FNV-1a, 64 bits, in hex: the checksum in each file's name.
std::string checksum(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : bytes)
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size())
      v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// `text` with its one `from` replaced by `to`; the page's index.html must
// still name its files as this tool expects.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
    throw std::runtime_error("index.html does not have " + std::string(from) + " once");
  return text.replace(at, from.size(), to);
}

// What goes inline between <script> and </script>, or <style> and
// </style>: nothing in it may end the element or open a comment there.
std::string inline_text(const std::string& text, const std::string& what) {
  for (const std::string_view bad : {"</script", "</SCRIPT", "</style", "</STYLE", "<!--"}) {
    if (text.find(bad) != std::string::npos)
      throw std::runtime_error(what + " holds " + std::string(bad) + ": it cannot go inline");
  }
  return text;
}

// index.html's references to the page's files, as --web serves them.
constexpr std::string_view icon_link = R"(<link rel="icon" type="image/png" href="/favicon.ico">)";
constexpr std::string_view style_link = R"(<link rel="stylesheet" href="/page.css">)";
constexpr std::string_view tables_script = R"(<script src="/tables.js" defer></script>)";
constexpr std::string_view page_script = R"(<script src="/page.js" defer></script>)";

struct StaticFile {
  std::string name;
  std::string bytes;
};

// `stem`.CHECKSUM.`extension`.
StaticFile named(const std::string& stem, const std::string& extension, std::string bytes) {
  std::string name = stem + '.' + checksum(bytes) + '.' + extension;
  return {std::move(name), std::move(bytes)};
}

void write_static(const std::filesystem::path& out_dir, const std::filesystem::path& page_dir,
                  const std::filesystem::path& module_js, const std::filesystem::path& module_wasm,
                  const std::filesystem::path& favicon) {
  const std::string index = read_file(page_dir / "index.html");
  const StaticFile page = named("page", "js", read_file(page_dir / "page.js"));
  const StaticFile style = named("page", "css", read_file(page_dir / "page.css"));
  const StaticFile tables = named("tables", "js", tables_js());
  const StaticFile program = named("bmdinfo", "js", read_file(module_js));
  const StaticFile wasm = named("bmdinfo", "wasm", read_file(module_wasm));
  const StaticFile icon = named("favicon", "png", read_file(favicon));

  // The page as a folder: the module's script before the page's, which
  // finds it by its id and runs the program in the page.
  std::string served = replace_once(
      index, icon_link, R"(<link rel="icon" type="image/png" href=")" + icon.name + R"(">)");
  served =
      replace_once(served, style_link, R"(<link rel="stylesheet" href=")" + style.name + R"(">)");
  served = replace_once(served, tables_script,
                        R"(<script id="bmd-module" src=")" + program.name + R"(" data-wasm=")" +
                            wasm.name +
                            R"(" defer></script>)"
                            "\n<script src=\"" +
                            tables.name + R"(" defer></script>)");
  served =
      replace_once(served, page_script, R"(<script src=")" + page.name + R"(" defer></script>)");

  // The page as one file: everything inline, the scripts at the end of the
  // body, where the page's elements are there for them.
  std::string single =
      replace_once(index, icon_link,
                   R"(<link rel="icon" type="image/png" href="data:image/png;base64,)" +
                       base64(icon.bytes) + R"(">)");
  single = replace_once(single, style_link,
                        "<style>\n" + inline_text(style.bytes, "page.css") + "</style>");
  single = replace_once(single, std::string(tables_script) + '\n', "");
  single = replace_once(single, std::string(page_script) + '\n', "");
  single = replace_once(
      single, "</body>",
      "<script id=\"bmd-module\">\n" + inline_text(program.bytes, module_js.filename().string()) +
          "</script>\n<script id=\"bmd-wasm\" type=\"application/octet-stream\">" +
          base64(wasm.bytes) + "</script>\n<script>\n" + inline_text(tables.bytes, "tables.js") +
          "</script>\n<script>\n" + inline_text(page.bytes, "page.js") + "</script>\n</body>");

  const std::filesystem::path partial = out_dir.string() + ".partial";
  std::filesystem::remove_all(partial);
  std::filesystem::create_directories(partial);
  for (const StaticFile& f : {StaticFile{"index.html", served}, page, style, tables, program, wasm,
                              icon, StaticFile{"bmdinfo.html", single}}) {
    std::ofstream out(partial / f.name, std::ios::binary);
    out << f.bytes;
    out.close();
    if (!out)
      throw std::runtime_error("cannot write " + (partial / f.name).string());
  }
  std::filesystem::remove_all(out_dir);
  std::filesystem::rename(partial, out_dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string_view(argv[1]) == "--static") {
    try {
      write_static(argv[2], argv[3], argv[4], argv[5], argv[6]);
    } catch (const std::exception& e) {
      std::error_code ignored;
      std::filesystem::remove_all(std::string(argv[2]) + ".partial", ignored);
      std::cerr << "web_assets: " << e.what() << '\n';
      return 1;
    }
    return 0;
  }
  if (argc != 4) {
    std::cerr << "usage: web_assets OUT.cpp PAGE_DIR ICON.png\n"
                 "       web_assets --static OUT_DIR PAGE_DIR MODULE.js MODULE.wasm FAVICON.png\n";
    return 2;
  }
  const std::filesystem::path out_path = argv[1];
  try {
    std::vector<std::string> contents;
    for (const PageFile& f : page_files) {
      switch (f.source) {
        case Source::page_dir:
          contents.push_back(read_file(std::filesystem::path(argv[2]) / f.file));
          break;
        case Source::tables:
          contents.push_back(tables_js());
          break;
        case Source::icon:
          contents.push_back(read_file(argv[3]));
          break;
      }
    }
    tools::write_output(out_path, source_of(contents));
  } catch (const std::exception& e) {
    tools::discard_output(out_path);
    std::cerr << "web_assets: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
