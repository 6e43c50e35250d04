#pragma once
// The speaker through SDL audio. The callback, on SDL's audio thread, reads
// what the speaker plays from the mailbox once a block and makes the samples;
// nothing else runs beside the program.

#include <SDL.h>

#include <optional>

#include "host/audio/speaker_mailbox.hpp"
#include "host/audio/speaker_synth.hpp"

namespace host::window {

class WindowAudio {
 public:
  ~WindowAudio() { close(); }

  // Opens the default output device. Without one the program runs silently:
  // there is nothing to report.
  void open();
  // Lets what still sounds, the speaker or a beep, fade out (a moment at
  // most), then closes the device.
  void close();

  audio::SpeakerMailbox& mailbox() { return mailbox_; }

 private:
  static void SDLCALL fill(void* self, Uint8* stream, int bytes);

  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  std::optional<audio::SpeakerSynth> synth_;
  audio::SpeakerMailbox mailbox_;
  int block_samples_ = 0;
  int rate_ = 0;
};

}  // namespace host::window
