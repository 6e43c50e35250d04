/*
 * Turns a session's optional time limits into poll timeouts, warning text and log words. A check
 * compares the steady clock with the session's start and, during a key wait, with the last input;
 * a passed limit is recorded and the machine asked to end, after which the goodbye and the reason
 * both follow from that record.
 */
#include "host/session_limits.hpp"

#include <algorithm>
#include <cstdint>

#include "host/exit_status.hpp"
#include "machine/machine.hpp"

namespace host {

namespace {

constexpr auto warn_from = std::chrono::minutes(2);

// Rounds up, so that a wait never ends just short of its mark: 0.4 ms left gives 1, not a 0 that
// would spin. Past times give 0, never the -1 that means no timeout.
int ms_until(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT32_MAX));
}

}  // namespace

std::string time_left_warning(std::chrono::milliseconds left) {
  if (left > warn_from)
    return {};
  const bool one = left <= std::chrono::minutes(1);
  return std::string(" Time is nearly up: ") + (one ? "1 minute" : "2 minutes") +
         " left on Blackmarrowdelve.";
}

int LimitWatch::check(machine::Machine& m, std::optional<Steady::time_point> waiting_since) {
  const auto now = Steady::now();
  int timeout = -1;
  const auto reach = [&](LimitReached which) {
    reached_ = which;
    m.request_end({machine::EndReason::exit, exit_status::timed_out});
  };
  if (limits_.session) {
    const auto left = started_ + *limits_.session - now;
    if (left <= Steady::duration::zero()) {
      reach(LimitReached::session_time);
      return -1;
    }
    // Wakes at the next warning change, not only at the end: with 5 minutes left the wait is 3
    // minutes, with 90 seconds left it is 30 seconds.
    timeout = ms_until(left);
    // The warning changes at 2 and at 1 minute left.
    for (const auto mark : {warn_from, std::chrono::minutes(1)}) {
      if (left > mark) {
        timeout = std::min(timeout, ms_until(left - mark));
        break;
      }
    }
  }
  if (limits_.idle && waiting_since) {
    // Counts from the later of the wait's start and the last input, so time the program spent
    // working before the wait is not held against the caller.
    const auto due = std::max(*waiting_since, last_input_) + *limits_.idle - now;
    if (due <= Steady::duration::zero()) {
      reach(LimitReached::idle);
      return -1;
    }
    timeout = earlier(timeout, ms_until(due));
  }
  return timeout;
}

std::string LimitWatch::warning(bool in_key_wait) const {
  if (!in_key_wait || !limits_.session)
    return {};
  return time_left_warning(std::chrono::duration_cast<std::chrono::milliseconds>(
      started_ + *limits_.session - Steady::now()));
}

std::string_view LimitWatch::goodbye() const {
  switch (reached_) {
    case LimitReached::idle:
      return "No key for too long: the line is closed. Goodbye from Blackmarrowdelve!";
    case LimitReached::session_time:
      return "Your time is up. Goodbye from Blackmarrowdelve!";
    case LimitReached::none:
      break;
  }
  return {};
}

std::string_view LimitWatch::reason() const {
  switch (reached_) {
    case LimitReached::idle:
      return "idle";
    case LimitReached::session_time:
      return "session_time";
    case LimitReached::none:
      break;
  }
  return {};
}

}  // namespace host
