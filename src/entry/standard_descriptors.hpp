#pragma once
// Descriptors 0, 1 and 2 made safe before anything else is opened: a closed
// one would otherwise be the number the next file opened gets, and the
// program's line feeds and bells would be written into the trace or the WAV.

namespace entry {

// Which of standard input, output and error were closed when the process
// started; each is open on /dev/null now.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

ClosedStandardDescriptors open_closed_standard_descriptors();

}  // namespace entry
