#pragma once
// A RIFF/WAVE file of 16-bit PCM, mono, written as the samples come.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace host::audio {

class WavFile {
 public:
  // False when the file cannot be written.
  bool open(const std::string& path, int sample_rate_hz);
  // Samples of a full scale of 1; beyond it they are clipped.
  void write(std::span<const float> samples);
  // Completes the header with the length. False if anything failed to write.
  bool close();

 private:
  std::ofstream out_;
  int rate_ = 0;
  std::uint32_t samples_ = 0;
};

}  // namespace host::audio
