// The module's entry for its page: a run of the program on the clock the page
// asks for; page_api.js wraps it as the module's run(), one at a time.

#include "host/wasm/page_session.hpp"

extern "C" {
// From page_imports.js: the program waits for a key, its screen sent.
void bmd_key_wait();

// The program's exit status once it has ended.
int bmd_run(int real_clock, int vga_available) {
  return host::wasm::run_page(
      real_clock != 0 ? host::ClockKind::real : host::ClockKind::virtual_clock, vga_available != 0,
      bmd_key_wait);
}
}
