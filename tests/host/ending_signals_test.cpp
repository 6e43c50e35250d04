#include "host/ending_signals.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <utility>

#include "machine/machine.hpp"

namespace host {
namespace {

const char* name_of(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// The action `sig` has now.
void (*action_of(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Each signal, raised while the signals are taken, is noted and not acted
// on: the run ends at the host's next look, with 128 and its number and the
// break key's reason; the wake descriptor says so at once.
TEST(EndingSignals, EachEndsTheRunWithItsStatusAndTheBreakKeysReason) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(name_of(c.signal));
    const EndingSignals signals;
    EXPECT_EQ(ending_signal(), 0);
    EXPECT_EQ(signal_end(), std::nullopt);
    EXPECT_FALSE(readable(signals.wake_fd()));
    machine::Machine m;
    end_on_signal(m);
    EXPECT_EQ(m.end_request(), std::nullopt);

    std::raise(c.signal);
    EXPECT_EQ(ending_signal(), c.signal);
    const machine::ProgramEnd expected{machine::EndReason::break_key, c.status};
    EXPECT_EQ(signal_end(), expected);
    EXPECT_TRUE(readable(signals.wake_fd()));
    end_on_signal(m);
    EXPECT_EQ(m.end_request(), expected);
  }
}

// The end the machine was asked for first stands: a signal after the break
// key leaves the break key's status.
TEST(EndingSignals, AnEndAlreadyAskedForStands) {
  const EndingSignals signals;
  machine::Machine m;
  m.request_end({machine::EndReason::exit, 0});
  std::raise(SIGTERM);
  end_on_signal(m);
  EXPECT_EQ(m.end_request(), (machine::ProgramEnd{machine::EndReason::exit, 0}));
}

// Of two signals the first decides, whichever order they come in.
TEST(EndingSignals, OfTwoTheFirstDecides) {
  for (const int first : ending_signals) {
    for (const int second : ending_signals) {
      if (first == second)
        continue;
      SCOPED_TRACE(std::string(name_of(first)) + " then " + name_of(second));
      const EndingSignals signals;
      std::raise(first);
      std::raise(second);
      EXPECT_EQ(ending_signal(), first);
      ASSERT_TRUE(signal_end());
      EXPECT_EQ(signal_end()->status, 128 + first);
    }
  }
}

// A signal that came in ignored stays ignored while the signals are taken
// and after: it neither ends the run nor wakes a wait; the others are taken.
TEST(EndingSignals, OneThatCameInIgnoredStaysIgnored) {
  for (const int ignored : ending_signals) {
    SCOPED_TRACE(name_of(ignored));
    void (*const before)(int) = std::signal(ignored, SIG_IGN);
    {
      const EndingSignals signals;
      EXPECT_EQ(action_of(ignored), SIG_IGN);
      std::raise(ignored);
      EXPECT_EQ(ending_signal(), 0);
      EXPECT_FALSE(readable(signals.wake_fd()));
      for (const int other : ending_signals) {
        if (other != ignored) {
          EXPECT_NE(action_of(other), SIG_IGN) << name_of(other);
        }
      }
    }
    EXPECT_EQ(action_of(ignored), SIG_IGN);
    std::signal(ignored, before);
  }
}

int noted_by_the_test = 0;
extern "C" void test_handler(int sig) {
  noted_by_the_test = sig;
}

// A run that no signal ended gives the signals back as they were.
TEST(EndingSignals, WithoutASignalTheOldActionsAreGivenBack) {
  std::pair<int, void (*)(int)> before[ending_signals.size()];
  for (std::size_t i = 0; i < ending_signals.size(); ++i)
    before[i] = {ending_signals[i], std::signal(ending_signals[i], test_handler)};
  {
    const EndingSignals signals;
    for (const int sig : ending_signals)
      EXPECT_NE(action_of(sig), test_handler) << name_of(sig);
  }
  for (const int sig : ending_signals) {
    EXPECT_EQ(action_of(sig), test_handler) << name_of(sig);
    noted_by_the_test = 0;
    std::raise(sig);
    EXPECT_EQ(noted_by_the_test, sig);
  }
  for (const auto& [sig, action] : before)
    std::signal(sig, action);
}

// Once a signal has ended the run the handler stays to the process's end: a
// second one after the host gave the signals back changes nothing. A later
// taking starts afresh, without the earlier run's wake, and gives back the
// actions from before the first.
TEST(EndingSignals, AfterOneHasComeASecondCannotEndTheProcessAnotherWay) {
  const auto before = std::signal(SIGINT, test_handler);
  {
    const EndingSignals signals;
    std::raise(SIGTERM);
  }
  std::raise(SIGHUP);
  std::raise(SIGINT);
  EXPECT_EQ(ending_signal(), SIGTERM);
  {
    const EndingSignals signals;
    EXPECT_EQ(ending_signal(), 0);
    EXPECT_FALSE(readable(signals.wake_fd()));
  }
  EXPECT_EQ(action_of(SIGINT), test_handler);
  std::signal(SIGINT, before);
}

// A child that takes the signals gets a wake descriptor of its own: its
// signal never wakes its parent's wait.
TEST(EndingSignals, AChildsSignalDoesNotWakeItsParent) {
  const EndingSignals signals;
  const pid_t child = ::fork();
  if (child == 0) {
    const EndingSignals own;
    std::raise(SIGTERM);
    _exit(readable(own.wake_fd()) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_FALSE(readable(signals.wake_fd()));
  EXPECT_EQ(ending_signal(), 0);
}

}  // namespace
}  // namespace host
