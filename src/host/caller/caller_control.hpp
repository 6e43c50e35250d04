#pragma once
// What a caller's process asks of their session: only to end, on the
// signals that end a caller's session (the server stopping, the line
// dropped). A caller has nothing to suspend, and their screen is the
// console's only output.

#include "host/ending_signals.hpp"
#include "host/session_control.hpp"

namespace host::caller {

class CallerControl : public SessionControl {
 public:
  SignalRequests take_signals() override {
    SignalRequests r;
    if (const auto end = signal_end())
      r.end_status = end->status;
    return r;
  }
};

}  // namespace host::caller
