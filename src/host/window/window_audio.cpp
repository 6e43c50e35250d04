#include "host/window/window_audio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <span>

namespace host::window {

namespace {

// The sound libraries under SDL write their own complaints to standard error
// when they find no device. Without one the program simply runs silently,
// so they are kept off the user's terminal while the device is looked for.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0)
      dup2(null, STDERR_FILENO);
    if (null >= 0)
      ::close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0)
      return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// Small blocks keep a change's delay short: the callback looks at the
// speaker once a block (5.3 ms at 48 kHz), and an off waits one block more.
constexpr Uint16 block_samples = 256;
// Closing waits this long at most for the sound to end: a bell's 200 ms, an
// off's block and the fade, and room to spare.
constexpr Uint32 longest_close_wait_ms = 300;
}  // namespace

void WindowAudio::open() {
  if (device_ != 0)
    return;
  const QuietStandardError quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return;
  subsystem_ = true;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = block_samples;
  want.callback = &WindowAudio::fill;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    return;
  }
  rate_ = have.freq;
  block_samples_ = have.samples;
  synth_.emplace(have.freq);
  SDL_PauseAudioDevice(device_, 0);
}

void WindowAudio::close() {
  if (device_ != 0) {
    // Whatever still sounds, the speaker or a beep, fades out first, at its
    // own pitch: a device closed mid-wave clicks.
    mailbox_.switch_off();
    const Uint32 block_ms = static_cast<Uint32>(1000 * block_samples_ / rate_ + 1);
    const Uint32 started = SDL_GetTicks();
    bool waited = false;
    while (mailbox_.audible() && SDL_GetTicks() - started < longest_close_wait_ms) {
      SDL_Delay(1);
      waited = true;
    }
    // The last blocks made are still on their way out of the device.
    if (waited)
      SDL_Delay(2 * block_ms);
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  if (subsystem_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }
}

void SDLCALL WindowAudio::fill(void* self, Uint8* stream, int bytes) {
  auto& a = *static_cast<WindowAudio*>(self);
  const audio::SpeakerMailbox::Block block = a.mailbox_.take();
  a.synth_->set_speaker(block.on, block.divisor);
  if (block.bells > 0)
    a.synth_->beep(audio::bell_length);
  if (block.full_queue_beeps > 0)
    a.synth_->beep(audio::full_queue_beep_length);
  a.synth_->render(
      {reinterpret_cast<float*>(stream), static_cast<std::size_t>(bytes) / sizeof(float)});
  a.mailbox_.played(!a.synth_->silent());
}

}  // namespace host::window
