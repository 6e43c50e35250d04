#include "host/headless/headless_host.hpp"

#include <array>
#include <csignal>

#include "app/program.hpp"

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
    m.request_end({machine::EndReason::break_key, 128 + ending_signal});
}

}  // namespace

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
  pictured_pixels_version_ = m.vga.pixels_version();
  pictured_palette_version_ = m.vga.palette_version();
  if (recorders_.sound)
    recorders_.sound->start(m.clock.total_ticks());
  emit({{"event", "start"}, {"vga", m.vga_available}, {"clock", real_clock_ ? "real" : "virtual"}});
}

void HeadlessHost::finish(machine::Machine& m, const machine::ProgramEnd& end) {
  static constexpr const char* reasons[] = {"return", "exit", "break", "keys_exhausted"};
  frame_boundary(m);
  // The end of the run ends its last tick.
  picture_if_changed(m);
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
  trace_->flush();
}

// Keys are typed ahead one at a time as the program asks for them, so the
// queue never fills; a script break or the end of the script ends the run.
void HeadlessHost::key_wait(machine::Machine& m, bool echo) {
  end_on_signal(m);
  if (!m.keyboard.has_code() && next_key_ < keys_.size()) {
    const ScriptKey key = keys_[next_key_++];
    if (key.kind == ScriptKey::Kind::break_key) {
      m.request_end({machine::EndReason::break_key, machine::break_status});
    } else {
      m.keyboard.push(machine::Key::single(key.code));
    }
  }
  ++key_waits_;
  if (recorders_.screenshots) {
    recorders_.screenshots->take(m, "key_wait");
    pictured_pixels_version_ = m.vga.pixels_version();
    pictured_palette_version_ = m.vga.palette_version();
  }
  if (!trace_)
    return;
  Json event = {{"event", "key_wait"}, {"n", key_waits_}, {"echo", echo}, {"t", now_ms(m)}};
  add_screen(event, m);
  emit(std::move(event));
  trace_->flush();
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
  const std::uint64_t tick = m.clock.total_ticks();
  if (real_clock_) {
    real_clock_driver_.on_read(m);
  } else {
    virtual_clock_.on_read(m);
  }
  // A tick has ended: the screen is what it was at its end, before anything
  // of the next one is drawn.
  if (m.clock.total_ticks() != tick)
    picture_if_changed(m);
  end_on_signal(m);
}

// Screenshots show what the monitor showed: in mode 19 a picture at the end
// of every tick in which the pixels or the palette changed, as the demo
// lights a finished picture through the palette alone. (Changes made in a
// tick that leaves mode 19 never stand at a tick's end, so have none.)
void HeadlessHost::picture_if_changed(machine::Machine& m) {
  if (!recorders_.screenshots || m.mode != machine::VideoMode::vga ||
      (m.vga.pixels_version() == pictured_pixels_version_ &&
       m.vga.palette_version() == pictured_palette_version_)) {
    return;
  }
  pictured_pixels_version_ = m.vga.pixels_version();
  pictured_palette_version_ = m.vga.palette_version();
  recorders_.screenshots->take(m, "frame");
}

// The trace's picture of mode 19 whenever its pixels changed since the last
// one, taken before the palette write or mode switch that is about to change
// the view.
void HeadlessHost::frame_boundary(machine::Machine& m) {
  if (!trace_ || m.mode != machine::VideoMode::vga ||
      m.vga.pixels_version() == framed_pixels_version_) {
    return;
  }
  framed_pixels_version_ = m.vga.pixels_version();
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

HeadlessEnd run_headless(HeadlessSettings settings, TraceWriter* trace, std::FILE* out,
                         HeadlessRecorders recorders) {
  const EndingSignals signals;
  HeadlessHost headless(std::move(settings.keys), trace, out, settings.real_clock, recorders);
  machine::Machine m(headless);
  m.vga_available = settings.vga_available;
  m.stdout_is_console = settings.console_stdout;
  headless.start(m);
  const machine::ProgramEnd end = app::run_program(m);
  headless.finish(m, end);
  return {end, headless.key_waits()};
}

}  // namespace host
