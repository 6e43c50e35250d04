/*
 * Writes 16-bit samples behind a header that is written twice. open puts down a header for no
 * samples, which reserves its 44 bytes; write appends and counts samples up to the limit; close
 * goes back and overwrites the header with the final count. Stream errors stay set along the way,
 * so close can report a failure from an earlier write.
 */
#include "host/audio/wav_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace host::audio {

namespace {

constexpr std::uint32_t header_bytes = 44;

// Low byte first, as the format wants: 0x1234 is stored as 34 12.
void put16(std::array<char, header_bytes>& h, std::size_t at, std::uint32_t v) {
  h[at] = static_cast<char>(v & 0xFF);
  h[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::array<char, header_bytes>& h, std::size_t at, std::uint32_t v) {
  put16(h, at, v & 0xFFFF);
  put16(h, at + 2, v >> 16);
}

std::array<char, header_bytes> header(int rate, std::uint32_t samples) {
  std::array<char, header_bytes> h{};
  const std::uint32_t data_bytes = 2 * samples;
  const auto text = [&](std::size_t at, const char* four) { std::copy(four, four + 4, &h[at]); };
  text(0, "RIFF");
  // The size leaves out the 8 bytes of the tag and of itself: 3 samples give 36 + 6 = 42.
  put32(h, 4, header_bytes - 8 + data_bytes);
  text(8, "WAVE");
  text(12, "fmt ");
  put32(h, 16, 16);  // the format chunk's size
  put16(h, 20, 1);   // PCM
  put16(h, 22, 1);   // one channel
  put32(h, 24, static_cast<std::uint32_t>(rate));
  put32(h, 28, static_cast<std::uint32_t>(rate) * 2);  // bytes a second
  put16(h, 32, 2);                                     // bytes a frame
  put16(h, 34, 16);                                    // bits a sample
  text(36, "data");
  put32(h, 40, data_bytes);
  return h;
}

}  // namespace

bool WavFile::open(const std::string& path, int sample_rate_hz) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd >= 0 && open(fd, sample_rate_hz);
}

bool WavFile::open(int fd, int sample_rate_hz) {
  rate_ = sample_rate_hz;
  samples_ = 0;
  full_ = false;
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::binary);
  // Setting the buffer also clears the stream's error state, which is bad while it has none.
  out_.rdbuf(buffer_.get());
  const auto h = header(rate_, 0);
  out_.write(h.data(), h.size());
  return static_cast<bool>(out_);
}

void WavFile::write(std::span<const float> samples) {
  // samples_ never passes max_samples_, so the subtraction cannot wrap. With a limit of 10 and 8
  // written, a span of 5 is cut to 2.
  if (samples.size() > max_samples_ - samples_) {
    samples = samples.first(static_cast<std::size_t>(max_samples_ - samples_));
    full_ = true;
  }
  std::vector<char> bytes(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Clamped before the conversion so that the value fits 16 bits; 0.5 becomes 16384 and -1
    // becomes -32767.
    const auto v =
        static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    const auto u = static_cast<std::uint16_t>(v);
    bytes[2 * i] = static_cast<char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(u >> 8);
  }
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  samples_ += samples.size();
}

bool WavFile::close() {
  if (!buffer_)
    return false;
  const auto h = header(rate_, static_cast<std::uint32_t>(samples_));
  // An output that cannot seek, such as a pipe, fails here, and close then returns false.
  out_.seekp(0);
  out_.write(h.data(), h.size());
  out_.flush();
  const bool closed = buffer_->close() != nullptr;
  return !out_.fail() && closed && !full_;
}

}  // namespace host::audio
