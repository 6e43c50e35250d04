#pragma once
// The PC speaker as samples: a square wave at 1193180 / divisor Hz while the
// speaker sounds, silence otherwise. Each edge of the square is a
// band-limited step (a windowed-sinc step added at its exact moment between
// samples), so no harmonic above the audible band folds back as a whistle;
// switching on and off fades over a few milliseconds, so neither clicks; a
// new pitch keeps the wave's phase, so a run of tones is one sound.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace host::audio {

class SpeakerSynth {
 public:
  // No sample goes beyond this, of a full scale of 1.
  static constexpr float amplitude = 0.25f;
  // The level of the square's flat parts. A square wave without its highest
  // harmonics rings at each edge: its peaks reach some 1.18 times the flat
  // level, and 4 / pi times it when only the fundamental is left (a high
  // tone). So the flat level is a little under pi / 4 of the amplitude.
  static constexpr float flat_level = amplitude * 0.78f;
  // Switching on or off takes this long to fade in or out.
  static constexpr std::chrono::microseconds fade{3000};
  // Every change is heard this many samples after it is made: the edges'
  // steps are centred on their moment and need as many samples before it.
  static constexpr int delay_samples = 32;

  explicit SpeakerSynth(int sample_rate_hz);

  // What the speaker plays from the next sample on: a square wave at
  // 1193180 / divisor Hz (a divisor of 0 counts as 65536) while `on`.
  void set_speaker(bool on, std::uint16_t divisor);
  // A beep at the BIOS's 896 Hz for `length`, in place of what the speaker
  // plays meanwhile.
  void beep(std::chrono::milliseconds length);

  void render(std::span<float> out);
  int sample_rate_hz() const { return rate_; }
  // Nothing sounds, fades or still rings from an edge: every sample from
  // here on is 0 until the speaker or a beep starts again.
  bool silent() const { return silent_for_ >= 2 * delay_samples; }

 private:
  float next_sample();
  double increment() const;

  int rate_;
  bool on_ = false;
  std::uint16_t divisor_ = 0;
  std::int64_t beep_left_ = 0;
  // Samples made at no gain with nothing to sound, in a row.
  int silent_for_ = 2 * delay_samples;

  // Cycles of the square wave, 0 to 1: high for the first half.
  double phase_ = 0.0;
  float gain_ = 0.0f;
  float gain_step_;
  // The square as a plain sequence of levels, `delay_samples` behind.
  std::vector<float> plain_;
  // What the edges' band-limited steps add to it, for the samples to come.
  std::vector<float> correction_;
  std::size_t at_ = 0;
};

// 1193180 / 1331: what the BIOS plays for a bell.
inline constexpr std::uint16_t beep_divisor = 1331;
// A bell through the console output path, and a key that found the
// type-ahead queue full.
inline constexpr std::chrono::milliseconds bell_length{200};
inline constexpr std::chrono::milliseconds full_queue_beep_length{80};

}  // namespace host::audio
