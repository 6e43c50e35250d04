#pragma once
// Debian's chromium, headless, driven over the DevTools protocol: a browser
// of its own (its own profile in a temporary folder, its debugging port on
// loopback), pages opened in it, and script evaluated in them.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace web_test {

using Json = nlohmann::json;

inline std::vector<std::uint8_t> from_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0)
      continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

class Browser {
 public:
  // Throws, in one line, why the browser did not start; it leaves no
  // process and no profile folder behind then.
  Browser() {
    char folder[] = "/tmp/bmd-chromium-XXXXXX";
    if (!mkdtemp(folder))
      throw std::runtime_error("no temporary folder for the browser");
    profile_ = folder;
    try {
      start();
    } catch (...) {
      stop();
      throw;
    }
  }

  ~Browser() { stop(); }

  // The browser's own process, the parent of its helpers.
  pid_t pid() const { return pid_; }

  // A DevTools command; its result, or throws with its error. `session`
  // addresses a page attached with open_page.
  Json call(const std::string& method, Json params = Json::object(),
            const std::string& session = {}) {
    const int id = ++last_id_;
    Json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty())
      command["sessionId"] = session;
    ws_.write(boost::asio::buffer(command.dump()));
    // Events come between; each command is answered within the bound.
    for (int i = 0; i < 100000; ++i) {
      boost::beast::flat_buffer buffer;
      ws_.read(buffer);
      Json reply = Json::parse(boost::beast::buffers_to_string(buffer.cdata()));
      if (reply.value("id", 0) != id)
        continue;
      if (reply.contains("error"))
        throw std::runtime_error(method + ": " + reply["error"].dump());
      return reply["result"];
    }
    throw std::runtime_error(method + ": no answer");
  }

  // Opens a page of `width` x `height` CSS pixels, `scale` device pixels
  // each, at `url`, in a window of its own so that it is shown and draws;
  // its session. The board's page there, and every page loaded in it after,
  // has its test hooks (window.bmdPage) unless `test_hooks` is false, as a
  // caller's has not; `before_load` is more script for the tests to run
  // before the page's own.
  std::string open_page(const std::string& url, int width, int height, bool test_hooks = true,
                        double scale = 1, const std::string& before_load = {}) {
    const auto target = call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
    const std::string session = call("Target.attachToTarget", {{"targetId", target["targetId"]},
                                                               {"flatten", true}})["sessionId"];
    resize(session, width, height, scale);
    if (test_hooks) {
      call("Page.enable", Json::object(), session);
      call("Page.addScriptToEvaluateOnNewDocument",
           {{"source", "window.bmdPageHooks = true;" + before_load}}, session);
    }
    call("Page.navigate", {{"url", url}}, session);
    return session;
  }

  // The page's size: `width` x `height` CSS pixels, `scale` device pixels each.
  void resize(const std::string& session, int width, int height, double scale = 1) {
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", scale}, {"mobile", false}},
         session);
  }

  // The value of `expression` in the page; throws on an exception.
  Json evaluate(const std::string& session, const std::string& expression) {
    const auto r = call(
        "Runtime.evaluate",
        {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
    if (r.contains("exceptionDetails"))
      throw std::runtime_error(expression + ": " + r["exceptionDetails"].dump());
    return r["result"].value("value", Json());
  }

  // A key pressed and let go in the page: DevTools' key `event` (without
  // its type) as keyDown, then as keyUp without its text.
  void press(const std::string& session, const Json& event) {
    auto down = event;
    down["type"] = "keyDown";
    call("Input.dispatchKeyEvent", down, session);
    auto up = event;
    up["type"] = "keyUp";
    up.erase("text");
    call("Input.dispatchKeyEvent", up, session);
  }

  // Waits, a bounded while, until `expression` is true in the page.
  bool wait_for(const std::string& session, const std::string& expression,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      try {
        if (evaluate(session, expression) == true)
          return true;
      } catch (const std::runtime_error&) {
        // The page is still loading.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  void start() {
    pid_ = fork();
    if (pid_ < 0)
      throw std::runtime_error("cannot start chromium");
    if (pid_ == 0) {
      // Its own process group, so that it and its helpers end together.
      setpgid(0, 0);
      const std::string log = log_file().string();
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const std::string profile = "--user-data-dir=" + profile_.string();
      std::vector<const char*> argv = {CHROMIUM_PATH,
                                       "--headless=new",
                                       "--disable-gpu",
                                       "--remote-debugging-address=127.0.0.1",
                                       "--remote-debugging-port=0",
                                       profile.c_str(),
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--disable-extensions",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--mute-audio",
                                       "--force-device-scale-factor=1"};
      // Chromium will not start as root inside its sandbox; anyone else keeps
      // it (user namespaces, or Debian's setuid chromium-sandbox without them).
      if (::geteuid() == 0)
        argv.push_back("--no-sandbox");
      argv.push_back("about:blank");
      argv.push_back(nullptr);
      execv(CHROMIUM_PATH, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    group_ = pid_;
    setpgid(pid_, pid_);
    // Chromium writes its port into the profile once it listens; one that
    // ends before that will not.
    const auto port_file = profile_ / "DevToolsActivePort";
    std::string port, path;
    for (int i = 0; i < 600 && path.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(port_file);
      std::getline(in, port);
      std::getline(in, path);
      int status = 0;
      if (path.empty() && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("chromium ended before it listened: " + why_not_started());
      }
    }
    if (path.empty())
      throw std::runtime_error("chromium did not listen within 30 s: " + why_not_started());
    ws_.next_layer().connect(
        {boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port))});
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.handshake("127.0.0.1:" + port, path);
  }

  // Ends the browser and its helpers, and removes its profile.
  void stop() {
    boost::system::error_code ignored;
    ws_.next_layer().close(ignored);
    if (group_ > 0)
      kill(-group_, SIGTERM);
    if (pid_ > 0) {
      int status = 0;
      bool ended = false;
      for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!ended)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ended) {
        kill(-group_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    group_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(profile_, ec);
  }

  std::filesystem::path log_file() const { return profile_ / "chromium.log"; }

  // Chromium's own word on it, from its log, in one line.
  std::string why_not_started() const {
    std::ifstream in(log_file());
    std::string line, first_error;
    while (std::getline(in, line)) {
      if (line.find("No usable sandbox") != std::string::npos)
        return "it finds no usable sandbox: this system gives a normal user no user namespaces "
               "(as in many containers), so Debian's chromium-sandbox must be installed "
               "(scripts/install-deps.sh test installs it)";
      if (first_error.empty() &&
          (line.find("FATAL") != std::string::npos || line.find("ERROR") != std::string::npos))
        first_error = line;
    }
    return first_error.empty() ? "its log says nothing" : first_error;
  }

  std::filesystem::path profile_;
  pid_t pid_ = -1;    // chromium itself, until it is reaped
  pid_t group_ = -1;  // its process group, it and its helpers
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  int last_id_ = 0;
};

}  // namespace web_test
