#include "host/headless/headless_host.hpp"

#include "app/program.hpp"

namespace host {

HeadlessHost::HeadlessHost(std::vector<ScriptKey> keys, TraceWriter* trace, std::FILE* out)
    : keys_(std::move(keys)), trace_(trace), out_(out) {}

void HeadlessHost::emit(Json event) {
  if (trace_)
    trace_->write(event);
}

// The machine has no clock yet, so every reading is the start-up value.
int HeadlessHost::now_ms(const machine::Machine&) const {
  return 0;
}

void HeadlessHost::start(machine::Machine& m) {
  emit({{"event", "start"}, {"vga", m.vga_available}, {"clock", "virtual"}});
}

void HeadlessHost::finish(machine::Machine& m, const machine::ProgramEnd& end) {
  static constexpr const char* reasons[] = {"return", "exit", "break", "keys_exhausted"};
  Json event = {{"event", "exit"},
                {"status", end.status},
                {"reason", reasons[static_cast<int>(end.reason)]},
                {"t", now_ms(m)}};
  add_screen(event, m);
  emit(std::move(event));
  std::fflush(out_);
}

// Keys are typed ahead one at a time as the program asks for them, so the
// queue never fills; a script break or the end of the script ends the run.
void HeadlessHost::key_wait(machine::Machine& m, bool echo) {
  if (!m.keyboard.has_code() && next_key_ < keys_.size()) {
    const ScriptKey key = keys_[next_key_++];
    if (key.kind == ScriptKey::Kind::break_key) {
      m.request_end({machine::EndReason::break_key, machine::break_status});
    } else {
      m.keyboard.push(machine::Key::single(key.code));
    }
  }
  Json event = {{"event", "key_wait"}, {"n", ++key_waits_}, {"echo", echo}, {"t", now_ms(m)}};
  add_screen(event, m);
  emit(std::move(event));
}

void HeadlessHost::key_taken(machine::Machine& m, std::uint8_t code) {
  emit({{"event", "key"}, {"code", code}, {"t", now_ms(m)}});
}

void HeadlessHost::standard_output(machine::Machine& m, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
  std::fflush(out_);
  emit({{"event", "stdout"}, {"data", bytes_as_json_text(bytes)}, {"t", now_ms(m)}});
}

void HeadlessHost::bell(machine::Machine& m) {
  emit({{"event", "bell"}, {"t", now_ms(m)}});
}

machine::ProgramEnd run_headless(HeadlessSettings settings, TraceWriter* trace, std::FILE* out) {
  HeadlessHost headless(std::move(settings.keys), trace, out);
  machine::Machine m(headless);
  m.vga_available = settings.vga_available;
  m.stdout_is_console = settings.console_stdout;
  headless.start(m);
  const machine::ProgramEnd end = app::run_program(m);
  headless.finish(m, end);
  return end;
}

}  // namespace host
