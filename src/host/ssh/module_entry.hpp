#pragma once
// What the SSH module exports, for the program to find with dlsym once it
// has loaded the module for --ssh: so that no other host maps libssh and
// the libraries it brings (libcrypto, Kerberos), nor pays for them in every
// fork of a server.

#include "host/server/server.hpp"
#include "host/ssh/ssh_server.hpp"

namespace host::ssh {

// The module's file name; the program looks for it where it looks for the
// window's.
inline constexpr const char* module_file = "bmdinfo-ssh.so";

inline constexpr const char* run_symbol = "bmdinfo_ssh_run";
// The whole SSH server, as run_ssh_server. The settings are the program's
// own types: the module is built with the program, from the same headers.
// An exception goes on to the program as from run_ssh_server itself: the
// module and the program share one C++ runtime.
using RunEntry = int(const server::ServerSettings& server, const SshSettings& settings);

}  // namespace host::ssh
