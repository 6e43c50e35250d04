#include "host/headless/headless_host.hpp"

#include "host/ending_signals.hpp"

namespace host {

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
  // A signal is acted on at the next key wait or clock read, so the run ends
  // as the break key ends it, with its exit event and the whole trace.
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
