// The ending signals' rule on the window host, its window on an X server of
// the test's own at the title page.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "display/xvfb.hpp"
#include "support/ending_signal_table.hpp"

namespace {

TEST(WindowSignals, TheEndingSignalsRule) {
  display_test::Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  const std::string display = "DISPLAY=" + server.display();
  support::expect_the_ending_signal_rule([&display](const std::vector<int>& ignored) {
    return std::make_unique<support::ChildRun>(
        support::spawn_ignoring({BMDINFO_PATH, "--window"}, ignored, [&display] {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          // No sound device; and, as for the window's other run on X, no
          // leak checking of the libraries under SDL in the sanitizer build.
          for (const char* e : {display.c_str(), "SDL_AUDIODRIVER=dummy",
                                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"})
            ::putenv(const_cast<char*>(e));
          support::quiet_descriptors();
        }));
  });
}

}  // namespace
