#pragma once
// What the text pages share.

#include "console/console.hpp"

namespace console {

// Two key reads without echo, both discarded: Enter must be pressed twice, a
// key without a character (two codes) suffices once, and typed-ahead keys count.
void await_continue(Console& con);

}  // namespace console
