#pragma once
// A telnet client for the tests, made with libtelnet's client side: it
// answers the server's options as a configured terminal would and keeps what
// the server sent. It runs in a thread of its own while the test plays the
// server, and stops when told, when the server hangs up, or after a time.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <libtelnet.h>
#include <poll.h>
#include <unistd.h>

namespace caller_test {

struct ClientBehaviour {
  // The names it gives, one per request; after the last it gives the last
  // again (the end of the list), or with `cycle` starts over.
  std::vector<std::string> types = {"SyncTERM"};
  bool cycle = false;
  bool refuse_types = false;
  std::optional<std::pair<int, int>> size = std::pair{80, 25};
  bool binary = true;
  // Sent once when the server asks whether the palette can be set, or with
  // `answer_after_title` only once the title has come (a slow terminal, or a
  // long way to the server).
  std::string palette_answer = "";
  bool answer_after_title = false;
};

class TelnetClient {
 public:
  TelnetClient(int fd, ClientBehaviour behaviour) : fd_(fd), behaviour_(std::move(behaviour)) {
    const unsigned char types = behaviour_.refuse_types ? TELNET_WONT : TELNET_WILL;
    const unsigned char naws = behaviour_.size ? TELNET_WILL : TELNET_WONT;
    const unsigned char binary_us = behaviour_.binary ? TELNET_WILL : TELNET_WONT;
    const unsigned char binary_him = behaviour_.binary ? TELNET_DO : TELNET_DONT;
    options_ = {{{TELNET_TELOPT_TTYPE, types, TELNET_DONT},
                 {TELNET_TELOPT_NAWS, naws, TELNET_DONT},
                 {TELNET_TELOPT_BINARY, binary_us, binary_him},
                 {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
                 {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                 {-1, 0, 0}}};
    telnet_ = telnet_init(options_.data(), &TelnetClient::on_event, 0, this);
  }
  ~TelnetClient() {
    stop();
    telnet_free(telnet_);
  }

  // Reads and answers in a thread of its own, for at most `limit`.
  void start(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    thread_ = std::thread([this, limit] {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        if (!pump(20))
          break;
      }
    });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  // One wait of up to `ms` for the server; false when it has hung up.
  bool pump(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
      return true;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
    return true;
  }

  void send_keys(std::string_view keys) { telnet_send(telnet_, keys.data(), keys.size()); }
  // The window resized: its new size as NAWS says it.
  void send_window(int w, int h) {
    const char naws[4] = {static_cast<char>(w >> 8), static_cast<char>(w & 0xFF),
                          static_cast<char>(h >> 8), static_cast<char>(h & 0xFF)};
    telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, naws, sizeof naws);
  }
  void send_command(unsigned char command) { telnet_iac(telnet_, command); }

  // After `stop`: what the server sent and asked.
  const std::string& screen() const { return screen_; }
  const std::vector<std::pair<int, int>>& negotiation() const { return negotiation_; }
  int type_requests() const { return type_requests_; }

 private:
  static void on_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetClient*>(self)->handle(*event);
  }
  void handle(const telnet_event_t& event) {
    switch (event.type) {
      case TELNET_EV_SEND: {
        std::size_t done = 0;
        while (done < event.data.size) {
          const ssize_t n = ::write(fd_, event.data.buffer + done, event.data.size - done);
          if (n <= 0)
            return;
          done += static_cast<std::size_t>(n);
        }
        return;
      }
      case TELNET_EV_DATA:
        screen_.append(event.data.buffer, event.data.size);
        if (!behaviour_.palette_answer.empty() && !answered_ &&
            screen_.find("\x1b[<0c") != std::string::npos &&
            (!behaviour_.answer_after_title ||
             screen_.find("Experience Our Great BBS]") != std::string::npos)) {
          answered_ = true;
          telnet_send(telnet_, behaviour_.palette_answer.data(), behaviour_.palette_answer.size());
        }
        return;
      case TELNET_EV_WILL:
      case TELNET_EV_DO:
        negotiation_.emplace_back(event.type == TELNET_EV_WILL ? TELNET_WILL : TELNET_DO,
                                  event.neg.telopt);
        if (event.type == TELNET_EV_DO && event.neg.telopt == TELNET_TELOPT_NAWS &&
            behaviour_.size) {
          send_window(behaviour_.size->first, behaviour_.size->second);
        }
        return;
      case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_SEND && !behaviour_.types.empty()) {
          const std::size_t n = behaviour_.types.size();
          const std::size_t i = static_cast<std::size_t>(type_requests_++);
          const std::string& name =
              behaviour_.cycle ? behaviour_.types[i % n] : behaviour_.types[std::min(i, n - 1)];
          telnet_ttype_is(telnet_, name.c_str());
        }
        return;
      default:
        return;
    }
  }

  int fd_;
  ClientBehaviour behaviour_;
  std::array<telnet_telopt_t, 6> options_{};
  telnet_t* telnet_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::string screen_;
  std::vector<std::pair<int, int>> negotiation_;
  int type_requests_ = 0;
  bool answered_ = false;
};

}  // namespace caller_test
