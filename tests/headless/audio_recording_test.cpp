// The headless --wav: the speaker over the run, 44100 Hz mono 16-bit PCM,
// timed by the machine's clock.

#include "host/audio/recording.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/headless/headless_host.hpp"

namespace host::audio {
namespace {

namespace fs = std::filesystem;

struct Wav {
  bool riff_wave = false;
  std::uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
  std::uint32_t rate = 0, byte_rate = 0, riff_size = 0, data_size = 0;
  std::vector<std::int16_t> samples;
  std::uint64_t file_size = 0;
};

// Reads a little-endian number by starting at its highest byte: 44 AC 00 00 gives 0x0000AC44,
// which is 44100. The cast to unsigned char keeps a byte such as AC from spreading its sign over
// the higher bits. The caller makes sure that `at + bytes` lies inside the buffer.
std::uint32_t le(const std::vector<char>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Expects the plain 44-byte header: "fmt " at 12, "data" at 36, samples from 44. A file with
// another chunk in between comes back with riff_wave false.
Wav read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> b(std::istreambuf_iterator<char>(in), {});
  Wav w;
  w.file_size = b.size();
  // A missing or cut file keeps the zero defaults, so expect_pcm_44100_mono_16 fails on it and
  // nothing is read past the end.
  if (b.size() < 44)
    return w;
  w.riff_wave =
      std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0 &&
      std::memcmp(b.data() + 12, "fmt ", 4) == 0 && std::memcmp(b.data() + 36, "data", 4) == 0;
  w.riff_size = le(b, 4, 4);
  w.format = static_cast<std::uint16_t>(le(b, 20, 2));
  w.channels = static_cast<std::uint16_t>(le(b, 22, 2));
  w.rate = le(b, 24, 4);
  w.byte_rate = le(b, 28, 4);
  w.block_align = static_cast<std::uint16_t>(le(b, 32, 2));
  w.bits = static_cast<std::uint16_t>(le(b, 34, 2));
  w.data_size = le(b, 40, 4);
  // Runs to the end of the file and not to data_size, so that the header's claim can be checked
  // against what is there. An odd last byte gives no sample but still counts in file_size.
  for (std::size_t i = 44; i + 1 < b.size(); i += 2)
    w.samples.push_back(static_cast<std::int16_t>(le(b, i, 2)));
  return w;
}

void expect_pcm_44100_mono_16(const Wav& w) {
  EXPECT_TRUE(w.riff_wave);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.byte_rate, 88200u);
  EXPECT_EQ(w.block_align, 2);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.data_size, 2 * w.samples.size());
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
  EXPECT_EQ(w.riff_size, 36 + w.data_size);
  EXPECT_EQ(w.file_size, 44 + w.data_size);
}

// Counts the steps from below zero to zero or above, one for each cycle of a steady tone. Silence
// counts nothing, and neither does the first rise out of it, since that starts at zero. `last` is
// exclusive and may lie past the end.
int rising_crossings(const std::vector<std::int16_t>& v, std::size_t first, std::size_t last) {
  int n = 0;
  for (std::size_t i = first + 1; i < last && i < v.size(); ++i)
    n += v[i - 1] < 0 && v[i] >= 0;
  return n;
}

// Widened to int before abs, so -32768 gives 32768. An empty range gives 0.
int peak(const std::vector<std::int16_t>& v, std::size_t first, std::size_t last) {
  int m = 0;
  for (std::size_t i = first; i < last && i < v.size(); ++i)
    m = std::max(m, std::abs(int{v[i]}));
  return m;
}

// Busy-waits on the machine's clock, as the program does, until `until_ms`.
void wait_until(machine::Machine& m, int until_ms) {
  while (m.read_clock_ms() < until_ms) {
  }
}

// The PC's own sequence: the mode byte to port 0x43, then the divisor to 0x42, low byte before
// high. The two lowest bits of port 0x61 then let the tone through or stop it. Divisor 9943 goes
// out as D7, 26 and sounds at 1193180 / 9943, about 120 Hz.
void speaker(machine::Machine& m, bool on, std::uint16_t divisor) {
  m.port_write(0x43, 0xB6);
  m.port_write(0x42, divisor & 0xFF);
  m.port_write(0x42, divisor >> 8);
  m.port_write(0x61, on ? 0x33 : 0x30);
}

TEST(SoundFile, HoldsTheRunsVirtualTimeWithEachToneWhereTheClockPutIt) {
  const fs::path path =
      fs::temp_directory_path() / ("bmdinfo_sound_" + std::to_string(::getpid()) + ".wav");
  SpeakerRecording sound;
  ASSERT_TRUE(sound.open(path.string()));
  std::FILE* out = std::fopen("/dev/null", "w");
  HeadlessHost headless({}, out);
  machine::Machine m(headless);
  m.listen(sound);
  m.clock.set(0, 1000);
  m.clock.mark_start();
  headless.start(m);
  m.start_run();
  // Ticks are counted from here, where the run starts, so this one stands for sample 0.
  const std::uint64_t start = m.clock.total_ticks();
  // Half a second of silence, a second of 120 Hz, half a second of silence.
  wait_until(m, 500);
  // The wait ends at the first reading that is not below 500 ms, which need not be 500 exactly.
  // The tick itself is therefore the reference for where the tone begins.
  const std::uint64_t on_tick = m.clock.total_ticks();
  speaker(m, true, 9943);
  wait_until(m, 1500);
  const std::uint64_t off_tick = m.clock.total_ticks();
  speaker(m, false, 9943);
  wait_until(m, 2000);
  m.end_run({machine::EndReason::returned, 0});
  headless.finish(m, {machine::EndReason::returned, 0});
  std::fclose(out);
  ASSERT_TRUE(sound.ok());

  const Wav w = read_wav(path);
  fs::remove(path);
  expect_pcm_44100_mono_16(w);
  // A tick is 65536 periods of the 1193180 Hz timer, about 2422.21 samples. Multiplying before
  // dividing rounds down only once: 10 ticks give 24222 samples, where 10 rounded ticks would give
  // 24220.
  const auto sample_of = [&](std::uint64_t tick) {
    return static_cast<std::size_t>((tick - start) * 65536 * 44100 / 1193180);
  };
  EXPECT_EQ(w.samples.size(), sample_of(m.clock.total_ticks()));
  const std::size_t on = sample_of(on_tick), off = sample_of(off_tick);
  EXPECT_EQ(peak(w.samples, 0, on), 0);
  EXPECT_GT(peak(w.samples, on, on + 441), 4000);  // within 10 ms of the tick
  const double seconds_on = static_cast<double>(off - on) / 44100;
  // The tone is cut at any point of its cycle at either end, hence the room for a crossing more or
  // less.
  EXPECT_NEAR(rising_crossings(w.samples, on, off), 120 * seconds_on, 1.5);
  EXPECT_EQ(peak(w.samples, off + 441, w.samples.size()), 0);
}

// The run through menu choice 2: its WAV file, and the times of its trace.
struct DemoRecording {
  Wav wav;
  // Stays -1 when the trace has no exit event.
  int exit_ms = -1;
  // Time in milliseconds and on or off, in the order of the trace.
  std::vector<std::pair<int, bool>> switches;
};

DemoRecording record_the_demo() {
  const auto dir = fs::temp_directory_path();
  const auto wav = dir / ("bmdinfo_demo_" + std::to_string(::getpid()) + ".wav");
  const auto trace = dir / ("bmdinfo_demo_" + std::to_string(::getpid()) + ".jsonl");
  // The single quotes keep the shell from touching the backslashes, so the program gets \r as two
  // characters and reads them itself.
  const std::string command = std::string(BMDINFO_PATH) +
                              " --headless --keys '\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r'"
                              " --wav " +
                              wav.string() + " --trace " + trace.string() + " >/dev/null";
  DemoRecording r;
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command;
  r.wav = read_wav(wav);
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto e = nlohmann::json::parse(line);
    if (e.at("event") == "speaker")
      r.switches.emplace_back(e.at("t").get<int>(), e.at("on").get<bool>());
    if (e.at("event") == "exit")
      r.exit_ms = e.at("t").get<int>();
  }
  fs::remove(wav);
  fs::remove(trace);
  return r;
}

TEST(SoundFile, CommandLineRecordsTheDemoOverItsWholeVirtualTime) {
  const DemoRecording r = record_the_demo();
  const Wav& w = r.wav;
  expect_pcm_44100_mono_16(w);
  // The trace's times are in hundredths; the file is whole samples of ticks.
  EXPECT_NEAR(static_cast<double>(w.samples.size()) / 44100, r.exit_ms / 1000.0, 0.011);
  ASSERT_FALSE(r.switches.empty());
  // Milliseconds to samples, 44.1 for each: 55 ms gives 55 * 441 / 10 = 2425.
  const std::size_t first_on = static_cast<std::size_t>(r.switches.front().first) * 441 / 10;
  const std::size_t last_off = static_cast<std::size_t>(r.switches.back().first) * 441 / 10;
  // Only if the last switch is an off does last_off mark the end of the sound.
  EXPECT_FALSE(r.switches.back().second);
  // The margins of 441 samples, 10 ms each, cover the trace's coarser times.
  EXPECT_EQ(peak(w.samples, 0, first_on - 441), 0);
  EXPECT_GT(peak(w.samples, first_on + 441, last_off - 441), 4000);
  EXPECT_EQ(peak(w.samples, last_off + 882, w.samples.size()), 0);
}

TEST(SoundFile, TheDemoSoundsOneToneFalling120To89HzForAbout1Point8Seconds) {
  const Wav w = record_the_demo().wav;
  ASSERT_GT(w.samples.size(), 44100u * 60);
  // Where the file is not silent.
  const auto loud = [](std::int16_t s) { return s != 0; };
  const auto first = static_cast<std::size_t>(
      std::find_if(w.samples.begin(), w.samples.end(), loud) - w.samples.begin());
  // The reverse search gives the number of silent samples at the end. With 10 samples of which the
  // last 2 are silent, the last loud one is 10 - 1 - 2 = 7.
  const auto last =
      w.samples.size() - 1 -
      static_cast<std::size_t>(std::find_if(w.samples.rbegin(), w.samples.rend(), loud) -
                               w.samples.rbegin());
  ASSERT_LT(first, last);
  const double seconds = static_cast<double>(last + 1 - first) / 44100;
  EXPECT_NEAR(seconds, 1.8, 0.1);
  // One sound, no gap in it: every 10 ms of it plays at nearly full level,
  // and nothing goes beyond the speaker's amplitude.
  for (std::size_t at = first + 441; at + 441 <= last - 441; at += 441)
    ASSERT_GT(peak(w.samples, at, at + 441), 6000) << "a gap at " << at;
  EXPECT_LE(peak(w.samples, first, last + 1), 8193);

  // Each cycle's pitch, from one upward zero crossing to the next, placed
  // between samples.
  std::vector<double> crossings;
  // A straight line between the two samples places the crossing: from -300 to 100 it lies 300 /
  // 400 = 0.75 of the way. At 120 Hz a cycle is 367.5 samples, so being one whole sample off would
  // shift the pitch by about 0.3 Hz, too much beside the limits below.
  for (std::size_t i = first + 1; i <= last; ++i) {
    const double a = w.samples[i - 1], b = w.samples[i];
    if (a < 0 && b >= 0)
      crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  // Fatal, because front() and back() below need at least one pitch, and that takes two crossings.
  ASSERT_GT(crossings.size(), 100u);
  std::vector<double> hz;
  for (std::size_t i = 1; i < crossings.size(); ++i)
    hz.push_back(44100.0 / (crossings[i] - crossings[i - 1]));
  EXPECT_NEAR(hz.front(), 120.0, 1.0);
  EXPECT_NEAR(hz.back(), 89.0, 1.0);
  for (std::size_t i = 0; i < hz.size(); ++i) {
    EXPECT_GT(hz[i], 88.0) << "cycle " << i;
    EXPECT_LT(hz[i], 121.0) << "cycle " << i;
    // Falling all the way: never up by more than the measure's own wobble.
    if (i > 0) {
      EXPECT_LT(hz[i], hz[i - 1] + 0.5) << "cycle " << i;
    }
  }
  // 32 tones of one tick each, 120 Hz down to 89 Hz: some 184 cycles.
  const double tick = 65536.0 / 1193180.0;
  // The mean pitch, (120 + 89) / 2 = 104.5 Hz, times 32 ticks of about 0.0549 s gives 183.7.
  EXPECT_NEAR(static_cast<double>(crossings.size()), tick * (120 + 89) * 32 / 2, 2.0);
}

TEST(SoundFile, AFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
  // One key does not carry a run to its end, and a script that runs out ends with 130. Status 2
  // therefore tells the refusal from a run that began.
  const std::string command = std::string(BMDINFO_PATH) +
                              " --headless --keys '\\r' --wav /nonexistent/dir/sound.wav"
                              " >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
}

TEST(SoundFile, AFileThatFailsDuringTheRunEndsTheRunWithStatus2) {
  // /dev/full opens, but no write to it succeeds, for root either. The
  // keys end the program with 0 after choosing 9.
  const auto err = fs::temp_directory_path() / ("bmdinfo_full_" + std::to_string(::getpid()));
  const std::string command = std::string(BMDINFO_PATH) +
                              " --headless --keys '\\r\\r\\r\\r9\\r\\r' --wav /dev/full"
                              " >/dev/null 2>" +
                              err.string();
  const int raw = std::system(command.c_str());
  std::ifstream in(err);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  fs::remove(err);
  EXPECT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_NE(text.find("cannot write the sound file /dev/full"), std::string::npos) << text;
}

}  // namespace
}  // namespace host::audio

namespace host::audio {
namespace {

// A file that would need more samples than its 32-bit sizes count keeps
// the first ones under a header that says how many, and reports it is full.
TEST(SoundFile, StopsAtTheLongestTheFormatHoldsWithATrueHeader) {
  // The two checks pin the limit from both sides: one sample more and the RIFF size, 36 plus two
  // bytes a sample, no longer fits in 32 bits.
  EXPECT_LE(2 * wav_max_samples + 36, 0xFFFFFFFFu);
  EXPECT_GT(2 * (wav_max_samples + 1) + 36, 0xFFFFFFFFu);

  const fs::path path =
      fs::temp_directory_path() / ("bmdinfo_full_wav_" + std::to_string(::getpid()) + ".wav");
  // A limit of 10 samples reaches the same stop without writing gigabytes.
  WavFile file(10);
  ASSERT_TRUE(file.open(path.string(), 44100));
  const std::vector<float> block(7, 0.5f);
  file.write(block);
  EXPECT_FALSE(file.full());
  // 7 samples are in, so 3 of this block are kept and 4 dropped.
  file.write(block);
  EXPECT_TRUE(file.full());
  // False tells the caller that the sound was cut, although the file itself is complete and
  // readable.
  EXPECT_FALSE(file.close());
  const Wav w = read_wav(path);
  fs::remove(path);
  // 10 samples of 2 bytes are 20, with 36 more in the RIFF size and 44 more in the file.
  EXPECT_EQ(w.data_size, 20u);
  EXPECT_EQ(w.riff_size, 56u);
  EXPECT_EQ(w.file_size, 64u);
}

}  // namespace
}  // namespace host::audio
