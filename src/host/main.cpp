// bmdinfo: the command line, the chosen host, and the process exit status.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/caller/telnet_session.hpp"
#include "host/command_line.hpp"
#include "host/display.hpp"
#include "host/exit_status.hpp"
#include "host/export/export.hpp"
#include "host/headless/headless_host.hpp"
#include "host/headless/outputs.hpp"
#include "host/key_file.hpp"
#include "host/key_script.hpp"
#include "host/standard_descriptors.hpp"
#include "host/terminal/terminal_host.hpp"
#include "host/web/caller.hpp"
#include "host/window_module.hpp"

namespace {

using host::exit_status::refused;

int refuse(const std::string& message) {
  std::cerr << "bmdinfo: " << message << '\n';
  return refused;
}

// What a run that ran out of keys tells a user who gave none, or too few.
std::string keys_ran_out(int key_wait) {
  return "the key script ran out at key wait " + std::to_string(key_wait) +
         "; give the keys with --keys KEYS or --keys-file FILE (see --help)";
}

int run_headless(const host::Options& o, const host::ClosedStandardDescriptors& closed) {
  if (o.export_folder) {
    std::string error;
    return host::exporting::export_to(*o.export_folder, error) ? 0 : refuse(error);
  }
  // Standard output to a closed pipe is a write error, not the end of the
  // run: the trace, the pictures and the sound are still completed.
  std::signal(SIGPIPE, SIG_IGN);
  std::string script = o.keys.value_or("");
  if (o.keys_file) {
    host::KeyFileText text = host::read_key_file(*o.keys_file, 0, closed.input);
    if (!text.error.empty())
      return refuse(text.error);
    script = std::move(text.script);
  }
  std::vector<host::ScriptKey> keys;
  try {
    keys = host::parse_key_script(script);
  } catch (const host::KeyScriptError& e) {
    return refuse((o.keys_file ? "the key file " + *o.keys_file + ": " : std::string()) +
                  host::describe(e, script));
  }

  // Every output is checked, and opened without truncating, before any of
  // them is written; a refusal leaves the files as they were.
  const std::string clash = host::find_output_clash({o.keys_file, o.trace, o.wav, o.screenshots});
  if (!clash.empty())
    return refuse(clash);
  std::string error;
  host::PendingOutput trace_output, wav_output;
  std::optional<host::ScreenshotWriter> screenshots;
  const bool outputs_ready =
      (!o.trace || trace_output.open(*o.trace, "the trace file", error)) &&
      (!o.wav || wav_output.open(*o.wav, "the sound file", error)) &&
      (!o.screenshots || screenshots.emplace(*o.screenshots).prepare(error)) &&
      (!o.trace || trace_output.commit(error)) && (!o.wav || wav_output.commit(error));
  if (!outputs_ready) {
    trace_output.discard();
    wav_output.discard();
    return refuse(error);
  }

  std::optional<host::DescriptorStream> trace_file;
  std::ostringstream no_trace;
  if (o.trace)
    trace_file.emplace(trace_output.release());
  host::TraceWriter trace(trace_file ? trace_file->stream() : no_trace);
  std::optional<host::audio::SpeakerRecording> sound;
  if (o.wav && !sound.emplace().open(wav_output.release()))
    return refuse("cannot write the sound file " + *o.wav);

  host::HeadlessSettings settings{std::move(keys), !o.no_vga, o.console_stdout, o.clock == "real"};
  const host::HeadlessRecorders recorders{screenshots ? &*screenshots : nullptr,
                                          sound ? &*sound : nullptr};
  const host::HeadlessEnd end =
      host::run_headless(std::move(settings), o.trace ? &trace : nullptr, stdout, recorders);
  // A picture, the sound file, the trace or standard output lost on the way
  // is a run that did not do what it was asked, whatever the program's own
  // status.
  int failed = 0;
  if (screenshots && !screenshots->error().empty())
    failed = refuse(screenshots->error());
  if (sound && sound->full()) {
    constexpr auto minutes =
        host::audio::wav_max_samples / host::audio::SpeakerRecording::sample_rate_hz / 60;
    failed = refuse("the run outlasted the sound file " + *o.wav + ": a WAV file holds " +
                    std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
                    " min at 44100 Hz, and it holds the run's first " +
                    std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min");
  } else if (sound && !sound->ok()) {
    failed = refuse("cannot write the sound file " + *o.wav);
  }
  if (o.trace && !trace.ok())
    failed = refuse("cannot write the trace file " + *o.trace);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    failed = refuse("cannot write standard output");
  if (end.reason == machine::EndReason::keys_exhausted)
    std::cerr << "bmdinfo: " << keys_ran_out(end.key_waits) << '\n';
  return failed != 0 ? failed : end.status;
}

int run_window(const host::WindowModule& window, const host::Options& o) {
  std::string error;
  const auto status = window.run(!o.no_vga, o.fullscreen, o.scale == "integer", error);
  return status ? *status : refuse(error);
}

// The colours --colours names; auto reads this process's environment, which
// says nothing of a caller's terminal: 256 colours for them.
host::terminal::ColourMode colour_mode(const host::Options& o, bool caller) {
  using host::terminal::ColourMode;
  if (o.colours == "truecolor")
    return ColourMode::truecolor;
  if (o.colours == "16")
    return ColourMode::basic_16;
  if (o.colours == "auto" && !caller)
    return host::terminal::choose_colour_mode();
  return ColourMode::indexed_256;
}

// The terminal and callers run on the real clock unless told otherwise.
host::ClockKind real_unless_told(const host::Options& o) {
  return o.clock_given && o.clock == "virtual" ? host::ClockKind::virtual_clock
                                               : host::ClockKind::real;
}

int run_terminal(const host::Options& o, bool no_display = false) {
  return host::terminal::run_terminal(
      {colour_mode(o, false), !o.no_vga, real_unless_told(o), no_display, {}});
}

host::caller::TelnetSettings caller_settings(const host::Options& o) {
  host::caller::TelnetSettings s;
  s.encoding = *host::caller::parse_encoding_choice(o.encoding);
  s.colours = colour_mode(o, true);
  s.vga_available = !o.no_vga;
  s.clock = real_unless_told(o);
  s.idle = std::chrono::minutes(o.idle_minutes);
  s.session = std::chrono::minutes(o.session_minutes);
  return s;
}

int run_telnet(const host::Options& o) {
  return host::caller::run_telnet(caller_settings(o));
}

// The server's settings from the command line; `option`'s address
// without a HOST listens on `default_host` (empty: every address).
std::optional<host::caller::ServerSettings> server_settings(const host::Options& o,
                                                            const std::string& option,
                                                            const std::string& text,
                                                            const std::string& default_host,
                                                            const std::string& example) {
  auto address = host::caller::parse_listen_address(text);
  if (!address) {
    refuse(option + " " + text + ": not an address to listen on; give [HOST:]PORT, e.g. " +
           example + " or 127.0.0.1:" + example + " (see --help)");
    return std::nullopt;
  }
  if (address->host.empty())
    address->host = default_host;
  host::caller::ServerSettings server;
  server.address = *address;
  server.max_callers = o.max_callers;
  server.max_per_address = o.max_per_address;
  server.log = o.log;
  server.user = o.user;
  return server;
}

int run_serve(const host::Options& o) {
  const auto server = server_settings(o, "--serve", *o.serve, "", "2323");
  if (!server)
    return refused;
  const host::caller::TelnetSettings session = caller_settings(o);
  return host::caller::run_server(*server, [&session](host::caller::Call& call) {
    return host::caller::serve_telnet_call(session, call);
  });
}

// A browser's page is no caller's own terminal: a web server is reached
// from this machine alone unless HOST says otherwise.
int run_web(const host::Options& o) {
  const auto server = server_settings(o, "--web", *o.web, "127.0.0.1", "8080");
  if (!server)
    return refused;
  host::web::WebCallerSettings session;
  session.clock = real_unless_told(o);
  session.vga_available = !o.no_vga;
  session.limits = {std::chrono::minutes(o.idle_minutes), std::chrono::minutes(o.session_minutes)};
  return host::web::run_web_server(*server, session);
}

int run_door(const host::Options& o) {
  host::caller::DoorCall door;
  try {
    door = host::caller::read_drop_file(*o.door);
  } catch (const host::caller::DropFileError& e) {
    return refuse(e.what());
  }
  return host::caller::run_door(caller_settings(o), door);
}

}  // namespace

int main(int argc, char** argv) {
  const host::ClosedStandardDescriptors closed = host::open_closed_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const host::ParsedCommandLine parsed = host::parse_command_line(arguments);
  if (!parsed.options) {
    (parsed.message_is_error ? std::cerr : std::cout)
        << parsed.message << (parsed.message_is_error ? "\n" : "");
    return parsed.status;
  }
  const host::Options& o = *parsed.options;
  host::WindowModule window;
  std::string error;
  switch (o.host) {
    case host::HostKind::headless:
      return run_headless(o, closed);
    case host::HostKind::window:
      if (!window.load(error))
        return refuse(error);
      return run_window(window, o);
    case host::HostKind::automatic:
      // A window when a display can be opened; without one, the terminal.
      // The environment is read first, so that without a display named the
      // window host is never loaded; without the window host, the terminal
      // too.
      if (host::named_display().any() && window.load(error) && window.display_available())
        return run_window(window, o);
      return run_terminal(o, true);
    case host::HostKind::terminal:
      return run_terminal(o);
    case host::HostKind::telnet:
      return run_telnet(o);
    case host::HostKind::serve:
      return run_serve(o);
    case host::HostKind::door:
      return run_door(o);
    case host::HostKind::web:
      return run_web(o);
  }
  return refused;
}
