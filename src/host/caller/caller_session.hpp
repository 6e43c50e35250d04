#pragma once
// The caller's session over any connection: the telnet link, a stdio
// door's plain stream, an SSH channel. A connection gives keys in, takes
// screen bytes out, says whether the caller is still there and drains what
// was written; where it knows the caller's window it says so, and when it
// changed.

#include <cctype>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/caller/end_signals.hpp"
#include "host/caller/palette_query.hpp"
#include "host/caller/stream.hpp"
#include "host/caller/telnet_session.hpp"
#include "host/descriptor_io.hpp"
#include "host/exit_status.hpp"
#include "host/run.hpp"
#include "host/terminal/link.hpp"
#include "host/terminal/terminal_host.hpp"

namespace host::caller {

// A caller's connection as the terminal session sees a link: the caller's
// window where the connection says it (telnet's NAWS, an SSH pty), the
// signals that end the session, and no suspending.
template <class Connection>
class CallerLink : public terminal::Link {
 public:
  // `typed`: keys that came before the session started.
  CallerLink(Connection& connection, std::string typed)
      : connection_(connection), typed_(std::move(typed)) {}

  terminal::TerminalSize size() const override {
    if constexpr (requires { connection_.window_size(); }) {
      if (const auto window = connection_.window_size())
        return {window->columns, window->rows};
    }
    return {};
  }
  bool wait_for_input(int timeout_ms, std::string& bytes) override {
    if (!typed_.empty()) {
      bytes += typed_;
      typed_.clear();
      return true;
    }
    std::string in;
    const bool here = connection_.wait_for_input(timeout_ms, in);
    // A late answer to the palette question is no key.
    reply_.take(in, false);
    bytes += in;
    // A new window size, or output that was dropped: all is drawn again.
    if constexpr (requires { connection_.take_resized(); })
      redraw_ = connection_.take_resized() || redraw_;
    redraw_ = connection_.take_overflowed() || redraw_;
    return here;
  }
  void write(std::string_view bytes) override {
    if (!gone_)
      connection_.write(bytes);
  }
  // The caller's standard output is their screen, through the console.
  void write_standard_output(std::string_view) override {}
  void mark_gone() override { gone_ = true; }
  bool gone() const override { return gone_ || connection_.gone() != Stream::Gone::no; }
  terminal::SignalRequests take_signals() override {
    terminal::SignalRequests r;
    r.end_status = end_signal_status();
    r.resized = redraw_;
    redraw_ = false;
    return r;
  }
  void suspend() override {}

 private:
  Connection& connection_;
  std::string typed_;
  PaletteReply reply_;
  bool gone_ = false;
  bool redraw_ = false;
};

// Asks the caller's terminal whether its palette can be set and waits a
// moment for the answer; keys typed meanwhile are appended to `typed`.
template <class Connection>
bool palette_settable(Connection& link, std::string& typed) {
  link.write(palette_query);
  PaletteReply reply;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(palette_answer_wait_ms);
  wait_in_steps(until, [&](int left_ms) {
    if (reply.settable())
      return false;
    std::string in;
    if (!link.wait_for_input(left_ms, in))
      return false;
    reply.take(in, true);
    typed += in;
    return true;
  });
  std::string rest;
  reply.take(rest, false);
  typed += rest;
  return reply.settable().value_or(false);
}

struct SessionEnd {
  int status = 0;
  // For the server's log where the status alone does not say; empty else.
  std::string reason;
};

inline Stream::Limits stream_limits(const TelnetSettings& settings) {
  Stream::Limits limits;
  limits.stall_ms = settings.stall.count();
  return limits;
}

// The session over `connection` in `encoding`, at most `session` long.
template <class Connection>
SessionEnd run_session(const TelnetSettings& settings, Connection& connection, Encoding encoding,
                       std::chrono::milliseconds session) {
  const bool cp437 = encoding == Encoding::cp437;
  // A caller on a link of their own can be asked; a stdio door gets the
  // sixteen colours.
  std::string typed;
  bool settable = false;
  if constexpr (!std::is_same_v<Connection, Stream>)
    settable = cp437 && settings.ask_palette && palette_settable(connection, typed);
  if (connection.gone() != Stream::Gone::no)
    return {exit_status::hung_up, {}};
  CallerLink<Connection> caller(connection, std::move(typed));
  terminal::TerminalHost host(caller,
                              cp437 ? terminal::OutputProfile::cp437(settable)
                                    : terminal::OutputProfile::utf8(settings.colours),
                              cp437 ? terminal::KeyForms::bbs : terminal::KeyForms::terminal,
                              settings.clock);
  host.set_limits({settings.idle, session});
  SessionEnd end{run(host, {settings.vga_available, true}, {&host}).status, {}};
  // The last picture reaches the caller before the connection closes.
  connection.drain(2000);
  if (connection.gone() == Stream::Gone::stalled) {
    end = {exit_status::hung_up, "stalled"};
  } else {
    end.reason = host.limits().reason();
  }
  return end;
}

inline std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The terminal the log names: the last type the client reported, which is
// past its client name when it reports more than one.
inline std::string terminal_name(const std::vector<std::string>& types) {
  return types.empty() ? std::string() : lower(types.back());
}

}  // namespace host::caller
