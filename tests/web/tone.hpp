#pragma once
// The page's sound against the headless --wav: the speaker's switches the
// page took in, rendered offline by its own Web Audio path, and the tone in
// each found by its crossings of zero.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "web/devtools.hpp"

namespace web_test {

namespace fs = std::filesystem;

// Mono 16-bit samples of a WAV file, and its rate.
struct Sound {
  int rate = 0;
  std::vector<std::int16_t> samples;
};

inline Sound read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Sound s;
  auto u32 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24;
  };
  for (std::size_t p = 12; p + 8 <= bytes.size();) {
    const std::string id = bytes.substr(p, 4);
    const std::size_t size = u32(p + 4);
    if (id == "fmt ")
      s.rate = static_cast<int>(u32(p + 12));
    if (id == "data") {
      const std::size_t n = std::min(size, bytes.size() - p - 8) / 2;
      s.samples.resize(n);
      std::memcpy(s.samples.data(), bytes.data() + p + 8, 2 * n);
      break;
    }
    p += 8 + size + (size & 1);
  }
  return s;
}

// Where a tone sounds and the pitch it has there, from the times between its
// rising crossings of zero.
struct Tone {
  double start = 0, end = 0;         // seconds into the samples
  double first_hz = 0, last_hz = 0;  // over its first and last fifth of a second
  bool found = false;
};

inline Tone tone_of(const Sound& s) {
  constexpr int threshold = 1000;
  std::vector<double> rises;
  bool high = false;
  for (std::size_t i = 0; i < s.samples.size(); ++i) {
    if (!high && s.samples[i] > threshold) {
      high = true;
      rises.push_back(static_cast<double>(i) / s.rate);
    } else if (high && s.samples[i] < -threshold) {
      high = false;
    }
  }
  Tone t;
  if (rises.size() < 10)
    return t;
  t.found = true;
  t.start = rises.front();
  t.end = rises.back();
  auto pitch = [&](double from, double to) {
    int periods = 0;
    double first = -1, last = -1;
    for (const double r : rises) {
      if (r < from || r > to)
        continue;
      if (first < 0)
        first = r;
      else
        ++periods;
      last = r;
    }
    return periods > 0 ? periods / (last - first) : 0.0;
  };
  t.first_hz = pitch(t.start, t.start + 0.2);
  t.last_hz = pitch(t.end - 0.2, t.end);
  return t;
}

// The switches the page has taken in, played by the page offline from
// `lead` seconds before the first to `tail` after the last.
inline Sound rendered_in_page(Browser& browser, const std::string& page, int rate, double lead,
                              double tail) {
  const auto base64 =
      browser.evaluate(page, "bmdPage.renderSound(" + std::to_string(rate) + ", " +
                                 std::to_string(lead) + ", " + std::to_string(tail) + ")");
  if (!base64.is_string())
    return {rate, {}};
  const auto pcm = from_base64(base64);
  Sound rendered{rate, std::vector<std::int16_t>(pcm.size() / 2)};
  std::memcpy(rendered.samples.data(), pcm.data(), 2 * rendered.samples.size());
  return rendered;
}

// The demo's tone as the page rendered it (from `lead` seconds in) against
// the headless sound file's: the same pitch where it starts and ends, the
// same length, and silence around it.
inline void expect_the_demos_tone(const fs::path& wav, const Sound& rendered, double lead) {
  const Tone want = tone_of(read_wav(wav));
  const Tone got = tone_of(rendered);
  ASSERT_TRUE(want.found);
  ASSERT_TRUE(got.found);
  // The demo's tone falls from about 120 Hz to about 89 Hz over about 1.8 s.
  EXPECT_NEAR(want.first_hz, 120, 3);
  EXPECT_NEAR(want.last_hz, 89, 3);
  EXPECT_NEAR(got.first_hz, want.first_hz, 1.5);
  EXPECT_NEAR(got.last_hz, want.last_hz, 1.5);
  EXPECT_NEAR(got.end - got.start, want.end - want.start, 0.1);
  EXPECT_NEAR(got.start, lead, 0.05);
  // Silence before the first switch and after the last.
  const int rate = rendered.rate;
  const auto quiet = [&](std::size_t from, std::size_t to) {
    int loudest = 0;
    for (std::size_t i = from; i < to && i < rendered.samples.size(); ++i)
      loudest = std::max(loudest, std::abs(int{rendered.samples[i]}));
    return loudest;
  };
  EXPECT_LT(quiet(0, static_cast<std::size_t>(0.9 * lead * rate)), 100);
  const auto after = static_cast<std::size_t>((got.end + 0.1) * rate);
  EXPECT_LT(quiet(after, rendered.samples.size()), 100);
}

}  // namespace web_test
