#include "host/export/export.hpp"

#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "host/audio/recording.hpp"
#include "host/export/gif.hpp"
#include "host/export/run_record.hpp"
#include "host/export/sauce.hpp"
#include "host/headless/headless_host.hpp"
#include "host/png/png_file.hpp"
#include "host/run.hpp"
#include "host/terminal/frame.hpp"
#include "host/terminal/renderer.hpp"

namespace host::exporting {

namespace {

// One stretch of the run: the keys typed at a page, and what to call the page
// whose screen is up when the first of them is read (none for a page
// already exported, like the banner on every later pass).
struct Step {
  const char* file;
  const char* title;
  std::string_view keys;
};

constexpr std::string_view next_pass = "\r\r";  // the banner's two keys

// The order a caller meets them: title, banner, menu and credits, then the
// choices of the menu one by one, and out with 9.
constexpr Step steps[] = {
    {"01-title.ans", "Title", "\r\r"},
    {"02-banner.ans", "Banner", "\r\r"},
    {"03-menu.ans", "Main Menu", "1"},
    {"04-credits.ans", "Credits", "\r\r"},
    {"05-membership.ans", "How To Become A Member", "\r\r"},
    {nullptr, nullptr, "\r\r2\r\r"},
    {"06-demo-intro.ans", "Cave Demo: Intro", "\r\r"},
    {"07-demo-closing.ans", "Cave Demo: Closing", "\r\r"},
    {nullptr, nullptr, "\r\r3\r\r"},
    {"08-topics.ans", "Posting Areas & Topics", "\r\r"},
    {nullptr, nullptr, "\r\r4\r\r"},
    {"09-file-areas.ans", "File Areas", "\r\r"},
    {nullptr, nullptr, "\r\r5\r\r"},
    {"10-chat.ans", "Chat Rooms & SysOp Page", "\r\r"},
    {nullptr, nullptr, "\r\r6\r\r"},
    {"11-doors.ans", "Doors & Chains", "\r\r"},
    {nullptr, nullptr, "\r\r7\r\r"},
    {"12-coming-soon.ans", "Coming Soon", "\r\r"},
    {nullptr, nullptr, "\r\r8\r\r"},
    {"13-maker-1.ans", "Quorvel Software (page 1 of 2)", "\r\r"},
    {"14-maker-2.ans", "Quorvel Software (page 2 of 2)", "\r\r"},
    {nullptr, nullptr, "\r\r9\r\r"},
};

// On a PC without VGA: to the demo's intro, whose two keys end in the message.
constexpr std::string_view no_vga_keys = "\r\r\r\r2\r\r\r\r";
constexpr const char* no_vga_file = "15-no-vga.ans";
constexpr const char* no_vga_title = "Sorry! A VGA Card Is Needed";

constexpr const char* diz_file = "FILE_ID.DIZ";
constexpr const char* gif_file = "demo.gif";
constexpr const char* finale_file = "demo-finale.png";
constexpr const char* wav_file = "demo.wav";

// ASCII, at most 44 columns and 22 lines, as BBS file lists show it.
constexpr std::string_view file_id_diz =
    "   Blackmarrowdelve BBS Information Pages\r\n"
    "     by Quorvel Software Productions\r\n"
    "--------------------------------------------\r\n"
    " 15 ANSI screens, 80x25 for the IBM VGA\r\n"
    " font, blinking (no iCE colour), with\r\n"
    " SAUCE: the title, the menu, the credits,\r\n"
    " the six information pages, the maker's\r\n"
    " two screens, the cave demo's intro and\r\n"
    " closing pages and the no-VGA message.\r\n"
    " The cave demo as an animated GIF in its\r\n"
    " own timing, its finale as a PNG and its\r\n"
    " PC speaker sound as a WAV.\r\n"
    "--------------------------------------------\r\n"
    " Call (304) 555-0147, open 24 hours daily!\r\n";

std::vector<ScriptKey> key_codes(std::string_view keys) {
  std::vector<ScriptKey> out;
  for (const char c : keys)
    out.push_back({ScriptKey::Kind::code, static_cast<std::uint8_t>(c)});
  return out;
}

// A headless run of `keys`, recorded as it goes; `sound` may be null. Empty
// when there is no place for the program's standard output.
std::optional<RunRecord> run(std::string_view keys, bool vga, audio::SpeakerRecording* sound) {
  std::FILE* out = std::fopen("/dev/null", "w");
  if (!out)
    out = std::tmpfile();
  if (!out)
    return std::nullopt;
  RunRecord record;
  RunRecorder recorder(record);
  HeadlessHost headless(key_codes(keys), out);
  host::run(headless, {vga, false}, {&recorder, sound});
  std::fclose(out);
  return record;
}

bool write_file(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

std::string ans_file(const TextScreen& screen, const char* title) {
  machine::Machine m;
  m.text.copy_from(screen.cells);
  const auto profile = terminal::OutputProfile::cp437();
  std::string bytes = terminal::Renderer(profile).page(terminal::compose(m, profile, true));
  Sauce sauce;
  sauce.title = title;
  sauce.author = "Quorvel Software";
  sauce.group = "Blackmarrowdelve BBS";
  sauce.date = "19950614";
  sauce.comments = {"Quorvel Software Productions, for Blackmarrowdelve BBS"};
  bytes += sauce_trailer(sauce, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

bool write_indexed_png(const std::filesystem::path& path, const Mode19Picture& picture,
                       std::string& error) {
  std::array<std::uint8_t, 3 * 256> colours{};
  for (std::size_t i = 0; i < 256; ++i) {
    const render::Rgb8 c = render::to_8bit(picture.palette[i]);
    colours[3 * i] = c.r;
    colours[3 * i + 1] = c.g;
    colours[3 * i + 2] = c.b;
  }
  const png::Picture file = {.width = machine::vga_width,
                             .height = machine::vga_height,
                             .format = png::Pixels::indexed,
                             .pixels = *picture.pixels};
  const bool ok = png::write(path, file, colours);
  if (!ok)
    error = "cannot write " + path.string();
  return ok;
}

}  // namespace

std::vector<std::string> export_file_names() {
  std::vector<std::string> names;
  for (const Step& s : steps) {
    if (s.file)
      names.emplace_back(s.file);
  }
  names.emplace_back(no_vga_file);
  for (const char* name : {diz_file, gif_file, finale_file, wav_file})
    names.emplace_back(name);
  return names;
}

bool export_to(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  // The folder is made when missing; the folder it goes in, as for every
  // output, must be there.
  std::filesystem::create_directory(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    error = "cannot make the export folder " + folder.string() +
            (ec ? ": " + ec.message() : std::string());
    return false;
  }

  std::string keys;
  for (const Step& s : steps)
    keys += s.keys;
  audio::SpeakerRecording sound;
  if (!sound.open((folder / wav_file).string())) {
    error = "cannot write " + (folder / wav_file).string();
    return false;
  }
  const std::optional<RunRecord> whole_run = run(keys, true, &sound);
  const std::optional<RunRecord> no_vga_run = run(no_vga_keys, false, nullptr);
  if (!whole_run || !no_vga_run) {
    error = "the export's run went wrong: cannot open a place for the program's standard output";
    return false;
  }
  const RunRecord& whole = *whole_run;
  const RunRecord& no_vga = *no_vga_run;
  if (!sound.ok()) {
    error = "cannot write " + (folder / wav_file).string();
    return false;
  }
  if (whole.status != 0 || no_vga.status != 1 || !no_vga.exit_screen || whole.mode_19.empty()) {
    error = "the export's runs did not visit every page (statuses " + std::to_string(whole.status) +
            " and " + std::to_string(no_vga.status) + ")";
    return false;
  }

  std::size_t key_wait = 0;
  for (const Step& s : steps) {
    if (s.file) {
      if (key_wait >= whole.key_waits.size() || !whole.key_waits[key_wait]) {
        error = std::string("the export's run did not show ") + s.file;
        return false;
      }
      if (!write_file(folder / s.file, ans_file(*whole.key_waits[key_wait], s.title), error))
        return false;
    }
    key_wait += s.keys.size();
  }
  if (!write_file(folder / no_vga_file, ans_file(*no_vga.exit_screen, no_vga_title), error) ||
      !write_file(folder / diz_file, file_id_diz, error) ||
      !write_gif(folder / gif_file, whole.mode_19, error))
    return false;
  // The finale's hold is the longest the demo shows one picture.
  const Mode19Picture* finale = &whole.mode_19.front();
  for (const Mode19Picture& p : whole.mode_19) {
    if (p.duration_ms >= finale->duration_ms)
      finale = &p;
  }
  return write_indexed_png(folder / finale_file, *finale, error);
}

}  // namespace host::exporting
