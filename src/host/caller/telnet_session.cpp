#include "host/caller/telnet_session.hpp"

#include <chrono>
#include <csignal>

#include "host/caller/palette_query.hpp"
#include "host/caller/telnet_link.hpp"
#include "host/exit_status.hpp"
#include "host/run.hpp"
#include "host/terminal/link.hpp"
#include "host/terminal/terminal_host.hpp"

namespace host::caller {

namespace {

// Set by the handlers, read at the session's pump points.
volatile std::sig_atomic_t end_status = 0;

void on_end_signal(int sig) {
  if (!end_status)
    end_status = exit_status::of_signal(sig);
}

// The telnet link as the terminal session sees a link: the caller's window
// from NAWS, the signals that end the session, and no suspending.
class CallerLink : public terminal::Link {
 public:
  // `typed`: keys that came before the session started.
  CallerLink(TelnetLink& link, std::string typed) : link_(link), typed_(std::move(typed)) {}

  terminal::TerminalSize size() const override {
    const auto window = link_.window_size();
    return window ? terminal::TerminalSize{window->columns, window->rows}
                  : terminal::TerminalSize{};
  }
  bool wait_for_input(int timeout_ms, std::string& bytes) override {
    if (!typed_.empty()) {
      bytes += typed_;
      typed_.clear();
      return true;
    }
    std::string in;
    const bool here = link_.wait_for_input(timeout_ms, in);
    // A late answer to the palette question is no key.
    reply_.take(in, false);
    bytes += in;
    // A new window size, or output that was dropped: all is drawn again.
    redraw_ = link_.take_resized() || link_.take_overflowed() || redraw_;
    return here;
  }
  void write(std::string_view bytes) override {
    if (!gone_)
      link_.write(bytes);
  }
  // The caller's standard output is their screen, through the console.
  void write_standard_output(std::string_view) override {}
  void mark_gone() override { gone_ = true; }
  bool gone() const override { return gone_ || link_.gone() != Stream::Gone::no; }
  terminal::SignalRequests take_signals() override {
    terminal::SignalRequests r;
    r.end_status = end_status;
    r.resized = redraw_;
    redraw_ = false;
    return r;
  }
  void suspend() override {}

 private:
  TelnetLink& link_;
  std::string typed_;
  PaletteReply reply_;
  bool gone_ = false;
  bool redraw_ = false;
};

// Asks the caller's terminal whether its palette can be set and waits a
// moment for the answer; keys typed meanwhile are appended to `typed`.
bool palette_settable(TelnetLink& link, std::string& typed) {
  link.write(palette_query);
  PaletteReply reply;
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(palette_answer_wait_ms);
  for (auto now = Clock::now(); now < until && !reply.settable(); now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    std::string in;
    if (!link.wait_for_input(static_cast<int>(left) + 1, in))
      break;
    reply.take(in, true);
    typed += in;
  }
  std::string rest;
  reply.take(rest, false);
  typed += rest;
  return reply.settable().value_or(false);
}

}  // namespace

int run_telnet(const TelnetSettings& settings, int in_fd, int out_fd) {
  end_status = 0;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_end_signal;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP})
    sigaction(sig, &action, nullptr);
  // A caller gone is an error on a write, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  TelnetLink link(in_fd, out_fd, true, Stream::Limits{});
  if (!link.negotiate())
    return exit_status::hung_up;
  const Encoding encoding = choose_encoding(settings.encoding, link.terminal_types());
  const bool cp437 = encoding == Encoding::cp437;
  std::string typed;
  const bool settable = cp437 && settings.ask_palette && palette_settable(link, typed);
  if (link.gone() != Stream::Gone::no)
    return exit_status::hung_up;
  CallerLink caller(link, std::move(typed));
  terminal::TerminalHost host(caller,
                              cp437 ? terminal::OutputProfile::cp437(settable)
                                    : terminal::OutputProfile::utf8(settings.colours),
                              cp437 ? terminal::KeyForms::bbs : terminal::KeyForms::terminal,
                              settings.clock);
  const int status = run(host, {settings.vga_available, true}, {&host}).status;
  // The last picture reaches the caller before the connection closes.
  link.drain(2000);
  return status;
}

}  // namespace host::caller
