// The ending signals' rule on a caller's session: bmdinfo --telnet on a
// socketpair, a libtelnet client at the other end reading what it is sent.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "support/ending_signal_table.hpp"
#include "telnet_client.hpp"

namespace {

class TelnetRun : public support::ChildRun {
 public:
  TelnetRun(const std::vector<int>& ignored, int fds[2])
      : ChildRun(support::spawn_ignoring({BMDINFO_PATH, "--telnet", "--clock", "virtual"}, ignored,
                                         [fds] {
                                           ::dup2(fds[0], STDIN_FILENO);
                                           ::dup2(fds[0], STDOUT_FILENO);
                                         })),
        fd_(fds[1]),
        client_(fds[1], {}) {
    ::close(fds[0]);
  }
  ~TelnetRun() override { ::close(fd_); }

  void pump() override {
    if (!client_.pump(20))
      support::ChildRun::pump();
  }

 private:
  int fd_;
  caller_test::TelnetClient client_;
};

TEST(TelnetSignals, TheEndingSignalsRule) {
  support::expect_the_ending_signal_rule(
      [](const std::vector<int>& ignored) -> std::unique_ptr<support::SignalledRun> {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
          return nullptr;
        return std::make_unique<TelnetRun>(ignored, fds);
      });
}

}  // namespace
