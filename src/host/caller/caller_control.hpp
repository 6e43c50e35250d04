#pragma once
// What a caller's process asks of their session: only to end, on the
// signals that end a caller's session (the server stopping, the line
// dropped). A caller has nothing to suspend, and their screen is the
// console's only output.

#include "host/caller/end_signals.hpp"
#include "host/session_control.hpp"

namespace host::caller {

class CallerControl : public SessionControl {
 public:
  SignalRequests take_signals() override { return {.end_status = end_signal_status()}; }
};

}  // namespace host::caller
