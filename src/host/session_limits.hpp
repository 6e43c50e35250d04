#pragma once
// How long a caller may stay, the one rule every caller's host keeps: a key
// wait without a key from them, and the whole session; the warning on the
// bottom line as the end nears, and the goodbye once it has come.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine {
class Machine;
}

namespace host {

// Unset: no limit (the local terminal).
struct SessionLimits {
  std::optional<std::chrono::milliseconds> idle;
  std::optional<std::chrono::milliseconds> session;
};

// Which limit ended a session.
enum class LimitReached { none, idle, session_time };

// The bottom line's warning of a session with `left` to go, where it waits
// for a key: from 2 minutes left; empty before then.
std::string time_left_warning(std::chrono::milliseconds left);

// How the warning shows: yellow on red across the bottom line, over the
// screen and never into the machine's text.
inline constexpr std::uint8_t warning_attribute = 0x4E;

// The earlier of two timeouts in milliseconds, -1 meaning none.
constexpr int earlier(int a, int b) {
  if (a < 0)
    return b;
  return b < 0 ? a : std::min(a, b);
}

// A session's limits as time passes. The session's clock starts with the
// watch (or at restart()); the idle clock at each key wait and each input.
class LimitWatch {
 public:
  using Steady = std::chrono::steady_clock;

  explicit LimitWatch(SessionLimits limits = {}) : limits_(limits) {}

  void set_limits(SessionLimits limits) { limits_ = limits; }
  void restart(Steady::time_point now = Steady::now()) { started_ = last_input_ = now; }
  // Something came from the caller.
  void input(Steady::time_point now = Steady::now()) { last_input_ = now; }

  // Ends the machine's run (status 124) once a limit has passed; otherwise
  // the milliseconds to the next limit or warning change, -1 for none.
  // `waiting_since`: the key wait's start, unset outside one.
  int check(machine::Machine& m, std::optional<Steady::time_point> waiting_since);

  // The warning to show now; only a key wait shows one.
  std::string warning(bool in_key_wait) const;
  LimitReached reached() const { return reached_; }
  // The caller's goodbye once a limit ended the session; empty else.
  std::string_view goodbye() const;
  // Why the session ended, in the servers' log's words ("idle",
  // "session_time"); empty when no limit ended it.
  std::string_view reason() const;

 private:
  SessionLimits limits_;
  Steady::time_point started_ = Steady::now();
  Steady::time_point last_input_ = started_;
  LimitReached reached_ = LimitReached::none;
};

}  // namespace host
