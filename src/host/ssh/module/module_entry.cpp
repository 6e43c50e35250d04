// The SSH module's entry: the SSH server behind a plain C function, so that
// the program loads libssh only with it.

#include "host/ssh/module_entry.hpp"

extern "C" {

// Checked against the type the program calls it through.
[[gnu::visibility("default")]] host::ssh::RunEntry bmdinfo_ssh_run;

int bmdinfo_ssh_run(const host::server::ServerSettings& server,
                    const host::ssh::SshSettings& settings) {
  return host::ssh::run_ssh_server(server, settings);
}

}  // extern "C"
