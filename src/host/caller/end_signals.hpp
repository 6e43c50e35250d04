#pragma once
// The signals that end a caller's session. In a caller's process SIGINT,
// SIGTERM and SIGHUP (the server stopping, the line dropped) end the
// session at its next pump point, with the last picture sent and the
// connection closed in order, instead of killing the process outright; a
// caller gone is an error on a write, never the end of the process.

namespace host::caller {

void catch_end_signals();

// The status the first of those signals asks for (143 for SIGTERM ...); 0
// while none has come.
int end_signal_status();

}  // namespace host::caller
