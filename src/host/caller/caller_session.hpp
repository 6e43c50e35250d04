#pragma once
// The caller's session over any connection: the telnet link, a stdio
// door's plain stream, an SSH channel. A connection gives keys in, takes
// screen bytes out, says whether the caller is still there and drains what
// was written, and its wait for keys wakes on a descriptor; where it knows
// the caller's window it says so, and when it changed.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/caller/caller_control.hpp"
#include "host/caller/encoding.hpp"
#include "host/caller/palette_query.hpp"
#include "host/caller/stream.hpp"
#include "host/caller/telnet_session.hpp"
#include "host/descriptor_io.hpp"
#include "host/ending_signals.hpp"
#include "host/exit_status.hpp"
#include "host/run.hpp"
#include "host/terminal/terminal_host.hpp"
#include "host/terminal/transport.hpp"

namespace host::caller {

// A caller's connection as the terminal session's transport: the caller's
// window where the connection says it (telnet's NAWS, an SSH pty), and all
// drawn again when it changes or output was dropped.
template <class Connection>
class CallerTransport : public terminal::Transport {
 public:
  // `typed`: keys that came before the session started.
  CallerTransport(Connection& connection, std::string typed)
      : connection_(connection), typed_(std::move(typed)) {
    // A window size that came before the first picture is the one it is
    // drawn for, no resize.
    if constexpr (requires { connection_.take_resized(); })
      connection_.take_resized();
  }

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
    // The beginning of an answer is held back only while one may come, and
    // the wait is cut where that time ends, so that the bytes held pass on.
    if (reply_.holding()) {
      const auto left = std::max<std::int64_t>(ms_until_answered(), 0);
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left)
                                  : static_cast<int>(std::min<std::int64_t>(timeout_ms, left));
    }
    std::string in;
    const bool here = connection_.wait_for_input(timeout_ms, in);
    // An answer to the palette question is no key, whenever it comes.
    reply_.take(in, ms_until_answered() > 0);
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
  void mark_gone() override { gone_ = true; }
  bool gone() const override { return gone_ || connection_.gone() != Stream::Gone::no; }
  bool take_redraw() override { return std::exchange(redraw_, false); }

  // Asks the caller's terminal whether its palette can be set; the session
  // goes on at once, and the answer is taken out of the keys as it comes.
  void ask_palette() {
    connection_.write(palette_query);
    asked_ = Clock::now();
  }
  // The answer, when the first picture that would set the palette is to be
  // drawn: an answer not come yet is waited for until the terminal's time
  // to answer is over, keys typed meanwhile kept.
  bool palette_settable() override {
    if (!asked_)
      return false;
    wait_in_steps(*asked_ + std::chrono::milliseconds(palette_answer_wait_ms), [&](int left_ms) {
      if (reply_.settable() || gone())
        return false;
      std::string in;
      if (!connection_.wait_for_input(left_ms, in))
        return false;
      reply_.take(in, true);
      typed_ += in;
      return true;
    });
    std::string rest;
    reply_.take(rest, false);
    typed_ += rest;
    return reply_.settable().value_or(false);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Milliseconds left of the terminal's time to answer; 0 or less when it
  // is over or nothing was asked.
  std::int64_t ms_until_answered() const {
    if (!asked_ || reply_.settable())
      return 0;
    const auto end = *asked_ + std::chrono::milliseconds(palette_answer_wait_ms);
    return std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  }

  Connection& connection_;
  std::string typed_;
  PaletteReply reply_;
  std::optional<Clock::time_point> asked_;
  bool gone_ = false;
  bool redraw_ = false;
};

// What a caller's process holds while its session runs: the signals that
// end it in order (the server stopping, the line dropped), the last picture
// sent and the connection closed; and a caller gone is an error on a write,
// never the end of the process.
struct CallerSignals {
  CallerSignals() { std::signal(SIGPIPE, SIG_IGN); }
  EndingSignals ending;
};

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
SessionEnd run_session(const TelnetSettings& settings, const CallerSignals& signals,
                       Connection& connection, Encoding encoding,
                       std::chrono::milliseconds session) {
  const bool cp437 = encoding == Encoding::cp437;
  if (connection.gone() != Stream::Gone::no)
    return {exit_status::hung_up, {}};
  // An ending signal wakes a wait for the caller's keys at once.
  connection.wake_on(signals.ending.wake_fd());
  CallerTransport<Connection> caller(connection, {});
  // A caller on a link of their own can be asked; a stdio door gets the
  // sixteen colours.
  if constexpr (!std::is_same_v<Connection, Stream>) {
    if (cp437 && settings.ask_palette)
      caller.ask_palette();
  }
  CallerControl control;
  terminal::TerminalHost host(
      caller, control,
      cp437 ? terminal::OutputProfile::cp437() : terminal::OutputProfile::utf8(settings.colours),
      cp437 ? terminal::KeyForms::bbs : terminal::KeyForms::terminal, settings.clock);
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

// The terminal the log names: the type that decided the encoding.
inline std::string terminal_name(EncodingChoice choice, const std::vector<std::string>& types) {
  return lower(std::string(deciding_terminal_type(choice, types)));
}

}  // namespace host::caller
