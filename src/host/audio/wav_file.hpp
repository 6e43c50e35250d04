#pragma once
// A RIFF/WAVE file of 16-bit PCM, mono, written as the samples come.

#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>

namespace host::audio {

// The most samples a WAV file's 32-bit sizes can count: the RIFF size is the
// data's bytes and 36 more.
inline constexpr std::uint64_t wav_max_samples = (0xFFFFFFFFull - 36) / 2;

class WavFile {
 public:
  explicit WavFile(std::uint64_t max_samples = wav_max_samples) : max_samples_(max_samples) {}

  // False when the file cannot be written.
  bool open(const std::string& path, int sample_rate_hz);
  // The same on a descriptor opened for writing, which the file now owns.
  bool open(int fd, int sample_rate_hz);
  // Samples of a full scale of 1; beyond it they are clipped. Past
  // max_samples nothing more is written and the file is full.
  void write(std::span<const float> samples);
  // Completes the header with the length. False if anything failed to write
  // or the file was full.
  bool close();

  // More samples came than the format can count; the header holds the first
  // max_samples.
  bool full() const { return full_; }

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::ostream out_{nullptr};
  int rate_ = 0;
  std::uint64_t max_samples_;
  std::uint64_t samples_ = 0;
  bool full_ = false;
};

}  // namespace host::audio
