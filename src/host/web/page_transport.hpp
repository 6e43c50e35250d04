#pragma once
// What carries a page's session: the typed messages to the page and from it
// (protocol.hpp). Over the network that is the page's WebSocket (WebLink); a
// page with the program in it passes them in its own memory.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host/web/protocol.hpp"

namespace host::web {

class PageTransport {
 public:
  virtual ~PageTransport() = default;

  // False once the page has gone, the transport failed, or the page sent
  // what it must not; `end_reason` says which ("hangup", "stalled",
  // "refused_message", "closed").
  virtual bool open() const = 0;
  virtual const std::string& end_reason() const = 0;

  // Sends one message; a page that does not take it in time has gone.
  virtual void send(const Message& message) = 0;
  // The page's next message, waiting at most `wait`. An ill-typed or
  // oversize message ends the transport.
  virtual std::optional<PageMessage> receive(std::chrono::milliseconds wait) = 0;
  // Ends the session with a normal close, which gives the page `reason`
  // (at most 123 bytes) to show.
  virtual void close(std::string_view reason) = 0;
};

}  // namespace host::web
