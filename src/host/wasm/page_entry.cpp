// The module's entry for its page: one run of the program at a time, on the
// clock the page asks for; page_api.js wraps it as the module's run().

#include "host/wasm/page_session.hpp"

extern "C" {
// From page_imports.js: the program waits for a key, its screen sent.
void bmd_key_wait();

// The program's exit status once it has ended; -1 while a run is under way.
int bmd_run(int real_clock, int vga_available) {
  static bool running = false;
  if (running)
    return -1;
  running = true;
  const int status =
      host::wasm::run_page(real_clock != 0 ? host::ClockKind::real : host::ClockKind::virtual_clock,
                           vga_available != 0, bmd_key_wait);
  running = false;
  return status;
}
}
