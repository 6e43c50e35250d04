#include "host/headless/headless_host.hpp"

#include <array>
#include <csignal>

#include "host/exit_status.hpp"

namespace host {

namespace {

// A signal that asks the run to end (SIGINT, SIGTERM, SIGHUP): noted by the
// handler and acted on at the next key wait or clock read, so the run ends
// as the break key ends it, with its exit event and the whole trace.
volatile std::sig_atomic_t ending_signal = 0;
extern "C" void note_ending_signal(int signal) {
  ending_signal = signal;
}
constexpr std::array<int, 3> ending_signals = {SIGINT, SIGTERM, SIGHUP};

// The handler for the length of a run; a signal that came in ignored (nohup)
// stays ignored.
class EndingSignals {
 public:
  EndingSignals() {
    ending_signal = 0;
    struct sigaction note {};
    note.sa_handler = note_ending_signal;
    sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
      sigaction(ending_signals[i], &note, &old_[i]);
      if (old_[i].sa_handler == SIG_IGN)
        sigaction(ending_signals[i], &old_[i], nullptr);
    }
  }
  ~EndingSignals() {
    for (std::size_t i = 0; i < ending_signals.size(); ++i)
      sigaction(ending_signals[i], &old_[i], nullptr);
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

 private:
  struct sigaction old_[ending_signals.size()]{};
};

void end_on_signal(machine::Machine& m) {
  if (ending_signal != 0 && !m.end_request())
    m.request_end({machine::EndReason::break_key, exit_status::of_signal(ending_signal)});
}

}  // namespace

HeadlessHost::HeadlessHost(std::vector<ScriptKey> keys, std::FILE* out, ClockKind clock)
    : keys_(std::move(keys)), out_(out), clock_(clock) {}

void HeadlessHost::start(machine::Machine& m) {
  clock_.start(m);
}

void HeadlessHost::finish(machine::Machine&, const machine::ProgramEnd&) {
  std::fflush(out_);
}

// Keys are typed ahead one at a time as the program asks for them, so the
// queue never fills; a script break or the end of the script ends the run.
void HeadlessHost::key_wait(machine::Machine& m, bool) {
  end_on_signal(m);
  ++key_waits_;
  if (m.keyboard().has_code() || next_key_ == keys_.size())
    return;
  const ScriptKey key = keys_[next_key_++];
  if (key.kind == ScriptKey::Kind::break_key) {
    m.press_break();
  } else {
    m.type(machine::Key::single(key.code));
  }
}

void HeadlessHost::standard_output(machine::Machine&, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
  std::fflush(out_);
}

void HeadlessHost::clock_read(machine::Machine& m) {
  clock_.on_read(m);
  end_on_signal(m);
}

HeadlessEnd run_headless(HeadlessSettings settings, TraceWriter* trace, std::FILE* out,
                         HeadlessRecorders recorders) {
  const EndingSignals signals;
  const ClockKind clock = settings.real_clock ? ClockKind::real : ClockKind::virtual_clock;
  HeadlessHost headless(std::move(settings.keys), out, clock);
  std::optional<Trace> traced;
  if (trace)
    traced.emplace(*trace, clock);
  const machine::ProgramEnd end =
      run(headless, {settings.vga_available, settings.console_stdout},
          {traced ? &*traced : nullptr, recorders.screenshots, recorders.sound});
  return {end, headless.key_waits()};
}

}  // namespace host
