/*
 * Carries the speaker's state from one thread to another without locks. The state is overwritten,
 * so the latest wins; switch-ons, bells and beeps are running counts that take compares with those
 * it saw last.
 */
#include "host/audio/speaker_mailbox.hpp"

namespace host::audio {

void SpeakerMailbox::speaker_changed(bool on, std::uint16_t divisor) {
  // One word holds both, so a reader never pairs one change's switch with another's divisor.
  state_.store((on ? 1u << 16 : 0u) | divisor, std::memory_order_relaxed);
  if (on)
    switch_ons_.fetch_add(1, std::memory_order_relaxed);
}

SpeakerMailbox::Block SpeakerMailbox::take() {
  const std::uint32_t ons = switch_ons_.load(std::memory_order_relaxed);
  const std::uint32_t state = state_.load(std::memory_order_relaxed);
  const std::uint32_t bells = bells_.load(std::memory_order_relaxed);
  const std::uint32_t beeps = full_queue_beeps_.load(std::memory_order_relaxed);
  Block block;
  const bool on_now = (state >> 16) & 1u;
  block.on = on_now || ons != seen_switch_ons_ || !off_at_last_take_;
  off_at_last_take_ = !on_now;
  // Off, the timer still holds the last tone's count.
  block.divisor = static_cast<std::uint16_t>(state);
  // Unsigned subtraction survives the count's wrap: 2 after 0xFFFFFFFF gives 3.
  block.bells = static_cast<int>(bells - seen_bells_);
  block.full_queue_beeps = static_cast<int>(beeps - seen_full_queue_beeps_);
  seen_switch_ons_ = ons;
  seen_bells_ = bells;
  seen_full_queue_beeps_ = beeps;
  return block;
}

}  // namespace host::audio
