#pragma once
// A headless run with the files it was asked for: every output checked and
// opened before any of them is written, the run, and every output that was
// lost on the way said, so that a run that did not do what it was asked
// never ends as if it had.

#include "host/headless/headless_host.hpp"
#include "host/headless/outputs.hpp"

namespace host {

// The whole run, its messages on standard error ("bmdinfo: ..."); the exit
// status: 2 when an output is refused before the run or lost during it,
// else the program's. `outputs.keys_file` is where the keys were read from,
// which no output may be.
int run_headless_with_outputs(HeadlessSettings settings, const OutputPaths& outputs);

}  // namespace host
