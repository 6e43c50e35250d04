/*
 * Turns machine events into a sound file, rendering only when an event arrives. on_event passes
 * the clock's tick to the matching method, which first plays the old setting up to that tick's
 * sample and only then gives the synthesizer the new one, so the change lands there. The file must
 * be open before samples come, and start sets the zero that later positions count from.
 */
#include "host/audio/recording.hpp"

#include <algorithm>
#include <array>

#include "machine/timer.hpp"

namespace host::audio {

bool SpeakerRecording::open(const std::string& path) {
  ok_ = file_.open(path, sample_rate_hz);
  return ok_;
}

bool SpeakerRecording::open(int fd) {
  ok_ = file_.open(fd, sample_rate_hz);
  return ok_;
}

void SpeakerRecording::start(std::uint64_t tick) {
  start_tick_ = tick;
  made_ = 0;
}

std::uint64_t SpeakerRecording::sample_at(std::uint64_t tick) const {
  // Counted from the start rather than tick by tick, so rounding down never adds up: at 1193180
  // Hz, one tick gives sample 2422 and five give 12111, not 12110.
  return (tick - start_tick_) * 65536 * sample_rate_hz / machine::timer_input_hz;
}

void SpeakerRecording::play_until(std::uint64_t sample) {
  std::array<float, 4096> block;
  const std::uint64_t target = sample;
  while (made_ < target) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), target - made_));
    synth_.render({block.data(), n});
    // The first delay_samples are the synthesizer's own lead-in.
    const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(
        n, made_ < SpeakerSynth::delay_samples ? SpeakerSynth::delay_samples - made_ : 0));
    file_.write({block.data() + skip, n - skip});
    made_ += n;
  }
}

void SpeakerRecording::speaker_changed(std::uint64_t tick, bool on, std::uint16_t divisor) {
  play_until(sample_at(tick));
  synth_.set_speaker(on, divisor);
}

void SpeakerRecording::bell(std::uint64_t tick) {
  play_until(sample_at(tick));
  synth_.beep(bell_length);
}

void SpeakerRecording::finish(std::uint64_t tick) {
  // What the synthesizer makes trails what it is told by delay_samples.
  play_until(sample_at(tick) + SpeakerSynth::delay_samples);
  // close stands first so that the file is completed even when ok_ is already false.
  ok_ = file_.close() && ok_;
}

void SpeakerRecording::on_event(const machine::Machine& m, const machine::Event& event) {
  const std::uint64_t tick = m.clock.total_ticks();
  if (std::holds_alternative<machine::RunStarted>(event)) {
    start(tick);
  } else if (const auto* change = std::get_if<machine::SpeakerChanged>(&event)) {
    speaker_changed(tick, change->on, change->divisor);
  } else if (std::holds_alternative<machine::Bell>(event)) {
    bell(tick);
  } else if (std::holds_alternative<machine::RunEnded>(event)) {
    finish(tick);
  }
}

}  // namespace host::audio
