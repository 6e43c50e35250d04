// bmdinfo: the command line, the chosen host, and the process exit status.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_line.hpp"
#include "host/export/export.hpp"
#include "host/headless/headless_host.hpp"
#include "host/key_script.hpp"
#include "host/terminal/terminal_host.hpp"
#include "host/window/run_window.hpp"

namespace {

constexpr int refused_status = 2;

int refuse(const std::string& message) {
  std::cerr << "bmdinfo: " << message << '\n';
  return refused_status;
}

bool read_key_file(const std::string& name, std::string& script) {
  if (name == "-") {
    script.assign(std::istreambuf_iterator<char>(std::cin), {});
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in)
    return false;
  script.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

int run_headless(const host::Options& o) {
  if (o.export_folder) {
    std::string error;
    return host::exporting::export_to(*o.export_folder, error) ? 0 : refuse(error);
  }
  std::string script = o.keys.value_or("");
  if (o.keys_file && !read_key_file(*o.keys_file, script)) {
    return refuse("cannot read the key file " + *o.keys_file);
  }
  std::vector<host::ScriptKey> keys;
  try {
    keys = host::parse_key_script(script);
  } catch (const host::KeyScriptError& e) {
    return refuse(host::describe(e, script));
  }

  std::ofstream trace_file;
  if (o.trace) {
    trace_file.open(*o.trace, std::ios::binary | std::ios::trunc);
    if (!trace_file)
      return refuse("cannot write the trace file " + *o.trace);
  }
  host::TraceWriter trace(trace_file);

  std::optional<host::ScreenshotWriter> screenshots;
  if (o.screenshots) {
    std::string error;
    if (!screenshots.emplace(*o.screenshots).prepare(error))
      return refuse(error);
  }
  std::optional<host::audio::SpeakerRecording> sound;
  if (o.wav && !sound.emplace().open(*o.wav))
    return refuse("cannot write the sound file " + *o.wav);

  host::HeadlessSettings settings{std::move(keys), !o.no_vga, o.console_stdout, o.clock == "real"};
  const host::HeadlessRecorders recorders{screenshots ? &*screenshots : nullptr,
                                          sound ? &*sound : nullptr};
  const int status =
      host::run_headless(std::move(settings), o.trace ? &trace : nullptr, stdout, recorders).status;
  // A picture or the sound file lost on the way is a run that did not do
  // what it was asked, whatever the program's own status.
  int failed = 0;
  if (screenshots && !screenshots->error().empty())
    failed = refuse(screenshots->error());
  if (sound && !sound->ok())
    failed = refuse("cannot write the sound file " + *o.wav);
  return failed != 0 ? failed : status;
}

int run_window(const host::Options& o) {
  std::string error;
  const auto end = host::window::run_window({!o.no_vga, o.fullscreen}, error);
  return end ? end->status : refuse(error);
}

int run_terminal(const host::Options& o, bool no_display = false) {
  using host::terminal::ColourMode;
  ColourMode colours = ColourMode::indexed_256;
  if (o.colours == "truecolor") {
    colours = ColourMode::truecolor;
  } else if (o.colours == "16") {
    colours = ColourMode::basic_16;
  } else if (o.colours == "auto") {
    colours = host::terminal::choose_colour_mode(std::getenv("COLORTERM"), std::getenv("TERM"));
  }
  // The terminal runs on the real clock unless told otherwise.
  const bool virtual_clock = o.clock_given && o.clock == "virtual";
  return host::terminal::run_terminal({colours, !o.no_vga, virtual_clock, no_display});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const host::ParsedCommandLine parsed = host::parse_command_line(arguments);
  if (!parsed.options) {
    (parsed.message_is_error ? std::cerr : std::cout)
        << parsed.message << (parsed.message_is_error ? "\n" : "");
    return parsed.status;
  }
  const host::Options& o = *parsed.options;
  switch (o.host) {
    case host::HostKind::headless:
      return run_headless(o);
    case host::HostKind::window:
      return run_window(o);
    case host::HostKind::automatic:
      // A window when a display can be opened; without one, the terminal.
      if (host::window::display_available())
        return run_window(o);
      return run_terminal(o, true);
    case host::HostKind::terminal:
      return run_terminal(o);
  }
  return refused_status;
}
