#pragma once
// bmdinfo --ssh: the callers' server over SSH. The server listens and
// forks as --serve does; each connection's process does the whole SSH
// handshake itself, within the login grace time, and becomes one of the
// server's callers only once its caller has a shell on a pty. Until then
// it counts among the connections that are no caller yet, of which one
// address may hold a few at once, so that a flood of handshakes never
// fills the lines.

#include <chrono>
#include <string>

#include "host/caller/telnet_session.hpp"
#include "host/server/admission.hpp"
#include "host/server/server.hpp"
#include "host/ssh/ssh_link.hpp"

namespace host::ssh {

struct SshSettings {
  // The caller's session, as over telnet.
  caller::TelnetSettings session;
  // The host key's file; empty: the default place (default_host_key_path).
  std::string host_key;
  // From the connection to the caller's shell at most.
  std::chrono::milliseconds login_grace = std::chrono::seconds(30);
};

// One connection's process: the handshake, admission as a caller, the
// session, and its end told to the client. Its exit status.
int serve_ssh_call(const ServerSide& side, const SshSettings& settings, server::Call& call);

// Reads (or makes) the host key, then runs the server; as run_server, and 2
// with a message on standard error when the key is refused.
int run_ssh_server(const server::ServerSettings& server, const SshSettings& settings);

}  // namespace host::ssh
