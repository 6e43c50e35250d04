// The ending signals' rule on an SSH caller's session: bmdinfo --ssh on
// 127.0.0.1, OpenSSH's client signed in, the signals sent to the caller's
// process the server made for it. The server hands its sessions SIGHUP as
// it came to it; SIGINT and SIGTERM are the server's own.

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ssh_clients.hpp"
#include "support/ending_signal_table.hpp"

namespace {

using ssh_test::PtyClient;
using ssh_test::SshServer;
using ssh_test::TempFolder;

class SshRun : public support::SignalledRun {
 public:
  explicit SshRun(const std::vector<int>& ignored)
      : server_(folder_.path, {}, ignored),
        client_(ssh_test::openssh(server_.port()), "ansi", folder_.path) {
    server_.wait_for("caller");
    caller_ = support::newest_child(server_.pid());
  }
  ~SshRun() override { server_.end(SIGTERM); }

  pid_t pid() override { return caller_; }
  // The client reads its screen meanwhile, so that the session never waits
  // on it.
  void pump() override { client_.pump(10); }
  // In order: the client was told the session's status, not left with a
  // broken connection.
  support::RunEnd end() override {
    const support::ServerProcess::Json ended = server_.wait_for("caller_end");
    const int status = ended.value("status", -1);
    return {status, client_.wait_exit() == status};
  }

 private:
  TempFolder folder_;
  SshServer server_;
  PtyClient client_;
  pid_t caller_ = 0;
};

TEST(SshSignals, TheEndingSignalsRule) {
  support::expect_the_ending_signal_rule(
      [](const std::vector<int>& ignored) { return std::make_unique<SshRun>(ignored); }, {SIGHUP});
}

}  // namespace
