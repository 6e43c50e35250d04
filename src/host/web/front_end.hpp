#pragma once
// The web server's front end, in the server's own process: every browser
// connection answered there, asynchronously, as long as it asks only for
// the page's files, so that connections that are no caller cost a socket
// each and never a process; a page's request for its session checked
// against the limits of callers and handed, with its socket, to a caller's
// process of its own, or refused.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/server/children.hpp"
#include "host/server/server.hpp"
#include "host/web/server.hpp"

namespace host::web {

struct FrontEndSettings {
  HttpDeadlines deadlines;
  // Connections that are no caller (yet): in all, and from one address.
  server::OtherLimits connections{4096, 64, "max_callers", "max_per_address"};
};

// Runs in a caller's process: the session on `call`'s socket, whose upgrade
// `request` the front end read. Returns the process's exit status.
using RunSession = std::function<int(server::Call& call, const Request& request)>;

class WebFrontEnd : public server::FrontEnd {
 public:
  WebFrontEnd(boost::asio::io_context& io, server::Children& children,
              const FrontEndSettings& settings, RunSession run_session);
  ~WebFrontEnd() override;

  void take(server::Connection connection) override;
  void stop() override;

 private:
  // A session asked for by `peer` on connection `id`'s `socket`: given a
  // line by the server's children, and taken by a caller's process, or
  // refused; `answer` says which.
  void take_session(std::uint64_t id, const server::Peer& peer,
                    boost::asio::ip::tcp::socket& socket, const Request& request,
                    SessionAnswer answer);
  void ended(std::uint64_t id, const std::string& host);

  boost::asio::io_context& io_;
  server::Children& children_;
  FrontEndSettings settings_;
  RunSession run_session_;
  std::map<std::uint64_t, std::shared_ptr<HttpConnection>> connections_;
  // The same, counted by address.
  server::AddressCount counted_;
  std::uint64_t next_id_ = 1;
};

}  // namespace host::web
