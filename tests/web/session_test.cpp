// The program itself in a real browser: a WebSession on a loopback server,
// driven by keys typed in the page, must show at every key wait what the
// headless run shows there, and must end as the page does.

#include "host/web/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/exit_status.hpp"
#include "host/render/layout.hpp"
#include "support/pictures.hpp"
#include "web/compare.hpp"
#include "web/devtools.hpp"
#include "web/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using web_test::Json;

// What the session has done, for the test thread to wait on.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int key_waits = 0;
  std::uint64_t sent_at_wait = 0;  // messages out when the last key wait began
  std::optional<machine::ProgramEnd> end;
  std::string end_reason;

  // Waits a bounded while for `done`, under the lock.
  template <typename Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), done);
  }
};

class ObservedSession : public host::web::WebSession {
 public:
  ObservedSession(host::web::WebLink& link, Progress& progress)
      : WebSession(link), progress_(progress) {}

 protected:
  void waiting(const machine::Machine&) override {
    std::lock_guard lock(progress_.mutex);
    ++progress_.key_waits;
    progress_.sent_at_wait = messages_sent();
    progress_.changed.notify_all();
  }

 private:
  Progress& progress_;
};

// Title, banner, two pages to the menu, choice 1 and its page back to the
// menu, then 9 and what follows it.
const std::vector<char> keys = {'\r', '\r', '\r', '\r', '1', '\r', '\r', '9', '\r', '\r'};

Json key_event(char key) {
  if (key == '\r')
    return {{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}};
  const std::string text(1, key);
  return {{"key", text}, {"code", "Digit" + text}, {"text", text}};
}

class WebSessionInBrowser : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("bmd-web-session-test-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    std::string script;
    for (const char k : keys)
      script += k == '\r' ? std::string("\\r") : std::string(1, k);
    // One more wait than keys: the run ends at the last, its script spent.
    const std::string command = std::string(BMDINFO_PATH) + " --headless --keys '" + script +
                                "' --screenshots " + (*folder_ / "shots").string() +
                                " > /dev/null 2>&1";
    shots_ = new std::vector<fs::path>;
    if (std::system(command.c_str()) == -1)
      return;
    for (const auto& entry : fs::directory_iterator(*folder_ / "shots"))
      shots_->push_back(entry.path());
    std::sort(shots_->begin(), shots_->end());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*folder_, ec);
    delete shots_;
    delete folder_;
  }

  void SetUp() override {
    server_ = std::make_unique<web_test::LoopbackServer>([this](host::web::WebLink& link) {
      ObservedSession session(link, progress_);
      const auto end = host::run(session, {true, true}, {&session});
      std::lock_guard lock(progress_.mutex);
      progress_.end = end;
      progress_.end_reason = session.end_reason();
      progress_.changed.notify_all();
    });
    browser_ = std::make_unique<web_test::Browser>();
    page_ =
        browser_->open_page("http://127.0.0.1:" + std::to_string(server_->port()) + "/", 1000, 700);
    ASSERT_TRUE(browser_->wait_for(page_, "typeof bmdPage === 'object'")) << "the page loaded";
    browser_->evaluate(page_, "bmdPage.holdBlink(true)");
  }
  void TearDown() override {
    browser_.reset();
    server_.reset();
  }

  // Waits for key wait `n` (from 1) and for the page to have taken in
  // everything sent by then.
  void reach_key_wait(int n) {
    ASSERT_TRUE(progress_.wait([&] { return progress_.key_waits >= n; }))
        << "the program did not reach key wait " << n;
    std::uint64_t sent = 0;
    {
      std::lock_guard lock(progress_.mutex);
      sent = progress_.sent_at_wait;
    }
    ASSERT_TRUE(browser_->wait_for(page_, "bmdPage.received() >= " + std::to_string(sent)))
        << "key wait " << n << "'s screen did not arrive";
  }

  void type(const Json& event) {
    auto down = event;
    down["type"] = "keyDown";
    browser_->call("Input.dispatchKeyEvent", down, page_);
    auto up = event;
    up["type"] = "keyUp";
    up.erase("text");
    browser_->call("Input.dispatchKeyEvent", up, page_);
  }

  // The session's end, once it has ended.
  std::optional<machine::ProgramEnd> ended() {
    progress_.wait([&] { return progress_.end.has_value(); });
    std::lock_guard lock(progress_.mutex);
    return progress_.end;
  }

  static fs::path* folder_;
  static std::vector<fs::path>* shots_;
  Progress progress_;
  std::unique_ptr<web_test::LoopbackServer> server_;
  std::unique_ptr<web_test::Browser> browser_;
  std::string page_;
};

fs::path* WebSessionInBrowser::folder_ = nullptr;
std::vector<fs::path>* WebSessionInBrowser::shots_ = nullptr;

TEST_F(WebSessionInBrowser, KeysTypedInThePageWalkTheProgramAsHeadlessAndCtrlCEndsIt) {
  ASSERT_EQ(shots_->size(), keys.size() + 1) << "a screenshot at every key wait";
  for (std::size_t i = 0; i < shots_->size(); ++i) {
    reach_key_wait(static_cast<int>(i) + 1);
    const auto want = support::read_png((*shots_)[i]);
    ASSERT_GT(want.width, 0) << (*shots_)[i];
    const auto native = browser_->evaluate(page_, "bmdPage.native()");
    EXPECT_EQ(web_test::mismatch(
                  want, web_test::image_of(native["width"], native["height"], native["rgb"])),
              "")
        << "key wait " << i + 1 << " at the adapter's size";
    const auto shown = browser_->evaluate(page_, "bmdPage.shown()");
    const auto rect = host::render::picture_rect(shown["canvas"][0], shown["canvas"][1]);
    EXPECT_EQ(web_test::mismatch(support::scaled(want, rect),
                                 web_test::image_of(rect.width, rect.height, shown["rgb"])),
              "")
        << "key wait " << i + 1 << " as shown";
    if (i < keys.size())
      type(key_event(keys[i]));
  }
  type({{"key", "c"}, {"code", "KeyC"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 67}});
  const auto end = ended();
  ASSERT_TRUE(end.has_value()) << "Ctrl-C in the page ended the program";
  EXPECT_EQ(end->reason, machine::EndReason::break_key);
  EXPECT_EQ(end->status, host::exit_status::interrupted);
  EXPECT_EQ(progress_.key_waits, static_cast<int>(keys.size()) + 1) << "no key wait after it";
}

TEST_F(WebSessionInBrowser, AClosedTabEndsTheSessionAsAHangup) {
  reach_key_wait(1);
  browser_->call("Page.close", Json::object(), page_);
  const auto end = ended();
  ASSERT_TRUE(end.has_value()) << "the session ended when its tab closed";
  EXPECT_EQ(end->status, host::exit_status::hung_up);
  EXPECT_EQ(progress_.end_reason, "hangup");
  EXPECT_EQ(progress_.key_waits, 1);
}

}  // namespace
