#pragma once
// The speaker's sound over a run, timed by the machine's clock, as a WAV
// file: each change is placed at the sample of the tick it was made in.

#include <cstdint>
#include <string>

#include "host/audio/speaker_synth.hpp"
#include "host/audio/wav_file.hpp"
#include "machine/machine.hpp"

namespace host::audio {

class SpeakerRecording : public machine::EventListener {
 public:
  static constexpr int sample_rate_hz = 44100;

  SpeakerRecording() : synth_(sample_rate_hz) {}

  // False when the file cannot be written.
  bool open(const std::string& path);
  // The same on a descriptor opened for writing, which the recording now owns.
  bool open(int fd);
  // The run starts at `tick`, as the clock counts its ticks.
  void start(std::uint64_t tick);
  void speaker_changed(std::uint64_t tick, bool on, std::uint16_t divisor);
  void bell(std::uint64_t tick);
  // The run ends at `tick`: the file holds exactly the time from the start
  // to here.
  void finish(std::uint64_t tick);
  // The run's start, its speaker and bells and its end, each at the tick
  // the machine's clock shows.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

  // False once anything failed to write.
  bool ok() const { return ok_; }
  // The run lasted longer than a WAV file can hold; it holds the beginning.
  bool full() const { return file_.full(); }

  // The first sample of `tick`, counted from the start.
  std::uint64_t sample_at(std::uint64_t tick) const;

 private:
  // Plays the speaker as it is until the synthesizer's time reaches `sample`.
  void play_until(std::uint64_t sample);

  SpeakerSynth synth_;
  WavFile file_;
  std::uint64_t start_tick_ = 0;
  // Samples made by the synthesizer, its time. Its output trails it by
  // delay_samples; the first delay_samples it makes are left out of the
  // file, so that the file is in time with the clock.
  std::uint64_t made_ = 0;
  bool ok_ = true;
};

}  // namespace host::audio
