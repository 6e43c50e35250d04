#pragma once
// How the program's thread tells an audio callback what the speaker plays.
// The program only stores; the callback only loads, once a block of samples,
// and tells back whether anything can still be heard.

#include <atomic>
#include <cstdint>

namespace host::audio {

class SpeakerMailbox {
 public:
  // The program's side.
  void speaker_changed(bool on, std::uint16_t divisor);
  // Off, the timer still counting the last tone: what closing does.
  void switch_off() { state_.fetch_and(0xFFFFu, std::memory_order_relaxed); }
  // Whether the last block made held anything that can be heard: a tone,
  // a beep or their fade.
  bool audible() const { return audible_.load(std::memory_order_relaxed); }
  void bell() { bells_.fetch_add(1, std::memory_order_relaxed); }
  void full_queue_beep() { full_queue_beeps_.fetch_add(1, std::memory_order_relaxed); }
  bool sounding() const { return (state_.load(std::memory_order_relaxed) >> 16) & 1u; }
  std::uint32_t full_queue_beeps() const {
    return full_queue_beeps_.load(std::memory_order_relaxed);
  }

  // The callback's side: what to play for the next block.
  struct Block {
    bool on = false;
    std::uint16_t divisor = 0;
    int bells = 0;
    int full_queue_beeps = 0;
  };
  // The program switches the speaker off and on again between tones, for a
  // few microseconds. A block that would start in such a gap plays on: an
  // off is played only once it has lasted a whole block, that is when the
  // last block found the speaker off too and no switch-on came since. So an
  // off is heard one block late at most, and a run of tones is one sound.
  Block take();
  // After each block: whether the sound goes on past it.
  void played(bool audible) { audible_.store(audible, std::memory_order_relaxed); }

 private:
  // Bit 16: on; bits 0 to 15: the divisor.
  std::atomic<std::uint32_t> state_{0};
  std::atomic<std::uint32_t> switch_ons_{0};
  std::atomic<std::uint32_t> bells_{0};
  std::atomic<std::uint32_t> full_queue_beeps_{0};
  std::atomic<bool> audible_{false};

  // The callback's own.
  std::uint32_t seen_switch_ons_ = 0;
  bool off_at_last_take_ = true;
  std::uint32_t seen_bells_ = 0;
  std::uint32_t seen_full_queue_beeps_ = 0;
};

}  // namespace host::audio
