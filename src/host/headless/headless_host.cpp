#include "host/headless/headless_host.hpp"

#include "app/program.hpp"

namespace host {

HeadlessHost::HeadlessHost(std::vector<ScriptKey> keys, TraceWriter* trace, std::FILE* out,
                           bool real_clock, HeadlessRecorders recorders)
    : keys_(std::move(keys)),
      trace_(trace),
      out_(out),
      recorders_(recorders),
      real_clock_(real_clock) {}

void HeadlessHost::emit(Json event) {
  if (trace_)
    trace_->write(event);
}

// What the program would read now, without moving the clock.
int HeadlessHost::now_ms(const machine::Machine& m) const {
  return m.clock.milliseconds();
}

void HeadlessHost::start(machine::Machine& m) {
  if (real_clock_)
    real_clock_driver_.start(m);
  framed_pixels_version_ = m.vga.pixels_version();
  if (recorders_.sound)
    recorders_.sound->start(m.clock.total_ticks());
  emit({{"event", "start"}, {"vga", m.vga_available}, {"clock", real_clock_ ? "real" : "virtual"}});
}

void HeadlessHost::finish(machine::Machine& m, const machine::ProgramEnd& end) {
  static constexpr const char* reasons[] = {"return", "exit", "break", "keys_exhausted"};
  frame_boundary(m);
  std::fflush(out_);
  if (recorders_.sound)
    recorders_.sound->finish(m.clock.total_ticks());
  if (!trace_)
    return;
  Json event = {{"event", "exit"},
                {"status", end.status},
                {"reason", reasons[static_cast<int>(end.reason)]},
                {"t", now_ms(m)}};
  add_screen(event, m);
  emit(std::move(event));
}

// Keys are typed ahead one at a time as the program asks for them, so the
// queue never fills; a script break or the end of the script ends the run.
void HeadlessHost::key_wait(machine::Machine& m, bool echo) {
  if (!m.keyboard().has_code() && next_key_ < keys_.size()) {
    const ScriptKey key = keys_[next_key_++];
    if (key.kind == ScriptKey::Kind::break_key) {
      m.press_break();
    } else {
      m.type(machine::Key::single(key.code));
    }
  }
  ++key_waits_;
  if (recorders_.screenshots)
    recorders_.screenshots->take(m, "key_wait");
  if (!trace_)
    return;
  Json event = {{"event", "key_wait"}, {"n", key_waits_}, {"echo", echo}, {"t", now_ms(m)}};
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
  if (recorders_.sound)
    recorders_.sound->bell(m.clock.total_ticks());
  emit({{"event", "bell"}, {"t", now_ms(m)}});
}

void HeadlessHost::clock_read(machine::Machine& m) {
  if (real_clock_) {
    real_clock_driver_.on_read(m);
  } else {
    virtual_clock_.on_read(m);
  }
}

// A picture of mode 19 whenever its pixels changed since the last one, taken
// before the palette write or mode switch that is about to change the view.
void HeadlessHost::frame_boundary(machine::Machine& m) {
  if ((!trace_ && !recorders_.screenshots) || m.mode != machine::VideoMode::vga ||
      m.vga.pixels_version() == framed_pixels_version_) {
    return;
  }
  framed_pixels_version_ = m.vga.pixels_version();
  if (recorders_.screenshots)
    recorders_.screenshots->take(m, "frame");
  if (!trace_)
    return;
  Json event = {{"event", "frame"}, {"t", now_ms(m)}};
  add_vga_picture(event, m.vga);
  emit(std::move(event));
}

void HeadlessHost::video_mode_set(machine::Machine& m, int requested, int result) {
  emit({{"event", "video_mode"}, {"requested", requested}, {"result", result}, {"t", now_ms(m)}});
}

void HeadlessHost::dac_written(machine::Machine& m, int index, machine::Rgb rgb) {
  emit({{"event", "dac"}, {"index", index}, {"rgb", rgb}, {"t", now_ms(m)}});
}

void HeadlessHost::speaker_changed(machine::Machine& m, bool on, std::uint16_t divisor) {
  if (recorders_.sound)
    recorders_.sound->speaker_changed(m.clock.total_ticks(), on, divisor);
  emit({{"event", "speaker"}, {"on", on}, {"divisor", divisor}, {"t", now_ms(m)}});
}

machine::ProgramEnd run_headless(HeadlessSettings settings, TraceWriter* trace, std::FILE* out,
                                 HeadlessRecorders recorders) {
  HeadlessHost headless(std::move(settings.keys), trace, out, settings.real_clock, recorders);
  machine::Machine m(headless);
  m.vga_available = settings.vga_available;
  m.stdout_is_console = settings.console_stdout;
  headless.start(m);
  const machine::ProgramEnd end = app::run_program(m);
  headless.finish(m, end);
  return end;
}

}  // namespace host
