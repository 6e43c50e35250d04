/*
 * Readies the host key once in the listening process, then takes each connection from handshake to
 * goodbye. run_ssh_server loads the key, builds the ServerSide that the calls share, and gives
 * run_server a callback. That callback runs serve_ssh_call, which opens the link, asks for
 * admission, runs the session and closes the link, in that order. A key that cannot be had ends
 * the program with a message before the server starts.
 */
#include "host/ssh/ssh_server.hpp"

#include <cstdio>
#include <vector>

#include "host/caller/caller_session.hpp"
#include "host/exit_status.hpp"
#include "host/ssh/host_key.hpp"

namespace host::ssh {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "bmdinfo: %s\n", message.c_str());
  return exit_status::refused;
}

}  // namespace

int serve_ssh_call(const ServerSide& side, const SshSettings& settings, server::Call& call) {
  const caller::TelnetSettings& session = settings.session;
  SshLink link(side, call.socket(), caller::stream_limits(session));
  switch (link.open(std::chrono::steady_clock::now() + settings.login_grace)) {
    case SshLink::Opening::timed_out:
      call.ending("login_timeout");
      link.close(exit_status::timed_out);
      return exit_status::timed_out;
    // With the client gone there is no one to send a status or message to, so close is not called.
    case SshLink::Opening::gone:
      return exit_status::hung_up;
    case SshLink::Opening::session:
      break;
  }
  // Asked only after the handshake, so a refusal can be written as text to the caller's shell
  // before the channel closes.
  if (const auto refusal = call.admit()) {
    link.close(exit_status::refused, *refusal + "\r\n");
    return exit_status::refused;
  }
  const caller::CallerSignals signals;
  std::vector<std::string> types;
  if (!link.terminal().empty())
    types.push_back(link.terminal());
  const caller::Encoding encoding = caller::choose_encoding(session.encoding, types);
  const auto window = link.window_size();
  call.started(caller::terminal_name(session.encoding, types), caller::encoding_name(encoding),
               window ? window->columns : terminal::page_columns,
               window ? window->rows : terminal::page_rows,
               {link.client_version(), link.user(), link.key()});
  const caller::SessionEnd end =
      caller::run_session(session, signals, link, encoding, session.session);
  if (!end.reason.empty())
    call.ending(end.reason);
  link.close(end.status);
  return end.status;
}

int run_ssh_server(const server::ServerSettings& server, const SshSettings& settings) {
  const std::string path = settings.host_key.empty()
                               ? default_host_key_path(key_place_environment())
                               : settings.host_key;
  if (path.empty())
    return fail("no place for the SSH host key (no HOME): give --host-key FILE");
  std::string error;
  std::optional<LoadedKey> loaded = load_host_key(path, error);
  if (!loaded)
    return fail(error);
  // Taken before the next statement, which moves the key out of `loaded`.
  const std::string print = fingerprint(loaded->key.get());
  const std::unique_ptr<ServerSide> side = ServerSide::make(std::move(loaded->key), error);
  if (!side)
    return fail(error);

  server::ServerSettings ssh = server;
  // A connection is a caller once the handshake has given them a shell.
  ssh.admit_on_request = true;
  ssh.others.refused = "max_handshakes";
  ssh.others.refused_per_address = "max_handshakes_per_address";
  ssh.listen_details = {{"host_key", print}};
  // Both captures are references: `side` is a local that lives until run_server has returned.
  return server::run_server(ssh, [&side, &settings](server::Call& call) {
    return serve_ssh_call(*side, settings, call);
  });
}

}  // namespace host::ssh
