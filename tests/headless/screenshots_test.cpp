// The headless --screenshots: one PNG for each key wait and each frame, in
// order, each the rendered screen of that moment.

#include "host/headless/screenshots.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/headless/headless_host.hpp"
#include "host/key_script.hpp"
#include "host/render/render.hpp"
#include "support/pictures.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// The picture a trace event describes, drawn by the renderer.
render::Image expected_picture(const Json& event) {
  render::Image img;
  if (event.contains("cells")) {
    machine::TextBuffer text;
    text.copy_from(hex_bytes(event.at("cells").get<std::string>()));
    const auto cursor = event.at("cursor").get<std::array<int, 2>>();
    render::render_text(text, {cursor[0], cursor[1]}, true, img);
  } else {
    const auto pixels = hex_bytes(event.at("pixels").get<std::string>());
    const auto palette = hex_bytes(event.at("palette").get<std::string>());
    img.resize(machine::vga_width, machine::vga_height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      for (std::size_t c = 0; c < 3; ++c)
        img.rgb[3 * i + c] = render::to_8bit(palette[3 * pixels[i] + c]);
    }
  }
  return img;
}

// The demo lights its pictures through the palette: the screenshots show
// them lit, one for every tick that changed mode 19, between the key waits
// before and after it; the last is mode 19 as the demo left it.
TEST(Screenshots, OnePictureForEachKeyWaitAndEachTickThatChangedMode19) {
  TempFolder folder("bmdinfo_screenshots");
  ScreenshotWriter screenshots(folder.path / "pictures");
  std::string error;
  ASSERT_TRUE(screenshots.prepare(error)) << error;
  std::ostringstream trace_text;
  TraceWriter trace(trace_text);
  std::FILE* out = std::fopen("/dev/null", "w");
  // The title, the menu, the whole demo with its frames, and out.
  HeadlessSettings settings{parse_key_script("\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r")};
  const auto end = run_headless(std::move(settings), &trace, out, {&screenshots, nullptr});
  std::fclose(out);
  ASSERT_EQ(end.status, 0);
  EXPECT_TRUE(screenshots.error().empty());

  // The key waits, and mode 19 as the demo left it: its last frame event
  // with every palette write after it.
  std::vector<Json> key_waits;
  Json left;
  bool in_mode_19 = false;
  std::istringstream lines(trace_text.str());
  for (std::string line; std::getline(lines, line);) {
    Json event = Json::parse(line);
    const std::string name = event.at("event").get<std::string>();
    if (name == "key_wait") {
      key_waits.push_back(std::move(event));
    } else if (name == "video_mode") {
      in_mode_19 = event.at("requested") == 19;
    } else if (name == "frame") {
      left = std::move(event);
    } else if (name == "dac" && in_mode_19 && !left.is_null()) {
      const auto rgb = event.at("rgb").get<std::array<int, 3>>();
      char hex[7];
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
      left["palette"] = left.at("palette").get<std::string>().replace(
          6 * event.at("index").get<std::size_t>(), 6, hex);
    }
  }
  ASSERT_EQ(key_waits.size(), 16u);
  ASSERT_FALSE(left.is_null());

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path / "pictures"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::size_t next_key_wait = 0;
  std::vector<std::size_t> frames;  // where in `names`
  std::size_t frames_after_key_wait = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool frame = names[i].find("-frame.png") != std::string::npos;
    char expected_name[32];
    std::snprintf(expected_name, sizeof expected_name, "%04zu-%s.png", i + 1,
                  frame ? "frame" : "key_wait");
    EXPECT_EQ(names[i], expected_name);
    const render::Image png = support::read_png(folder.path / "pictures" / names[i]);
    if (frame) {
      EXPECT_EQ(png.width, 320) << names[i];
      EXPECT_EQ(png.height, 200) << names[i];
      frames.push_back(i);
      frames_after_key_wait = next_key_wait;
      continue;
    }
    ASSERT_LT(next_key_wait, key_waits.size()) << names[i];
    const render::Image expected = expected_picture(key_waits[next_key_wait++]);
    EXPECT_TRUE(png.rgb == expected.rgb) << names[i] << " is not the screen of its key wait";
  }
  EXPECT_EQ(next_key_wait, key_waits.size());
  // About 65 s of mode 19 whose palette moves every other tick or so; one run
  // of pictures, after the intro page's key waits.
  ASSERT_GT(frames.size(), 500u);
  EXPECT_EQ(frames.back() - frames.front() + 1, frames.size());
  EXPECT_EQ(frames.front(), frames_after_key_wait);
  // Only the scenes' first moments are black.
  std::size_t black = 0;
  for (const std::size_t i : frames) {
    const render::Image png = support::read_png(folder.path / "pictures" / names[i]);
    black += std::all_of(png.rgb.begin(), png.rgb.end(), [](std::uint8_t v) { return v == 0; });
  }
  EXPECT_LT(black, frames.size() / 20);
  EXPECT_TRUE(support::read_png(folder.path / "pictures" / names[frames.back()]).rgb ==
              expected_picture(left).rgb)
      << "the last picture is not mode 19 as it was left";
}

// In mode 19 a picture is taken at the end of every tick in which the pixels
// or the palette changed, showing the screen as the tick left it; a palette
// write alone is a new picture, a tick with no change none.
TEST(Screenshots, Mode19IsPicturedAtTheEndOfEveryTickThatChangedIt) {
  TempFolder folder("bmdinfo_tick_pictures");
  ScreenshotWriter screenshots(folder.path);
  std::string error;
  ASSERT_TRUE(screenshots.prepare(error)) << error;
  std::FILE* out = std::fopen("/dev/null", "w");
  HeadlessHost host({}, out);
  machine::Machine m(host);
  m.listen(screenshots);
  host.start(m);
  m.start_run();
  const auto end_tick = [&] {
    const std::uint64_t tick = m.clock.total_ticks();
    for (int i = 0; i < 10 && m.clock.total_ticks() == tick; ++i)
      m.read_clock_ms();
  };
  const auto set_dac = [&](std::uint8_t index, machine::Rgb rgb) {
    m.port_write(0x3C8, index);
    for (const std::uint8_t c : rgb)
      m.port_write(0x3C9, c);
  };
  // The glyph of 'A' in colour 1 has its pixel 2, 0 set.
  const auto glyph_pixel = [&](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-frame.png", n);
    const render::Image png = support::read_png(folder.path / name);
    EXPECT_EQ(png.width, 320) << name;
    return png.width == 320 ? png.at(2, 0) : render::Rgb8{1, 2, 3};
  };

  end_tick();  // text mode: no picture
  ASSERT_TRUE(m.set_mode(machine::VideoMode::vga));
  m.vga.draw_character(1, 1, 'A', 1);
  set_dac(1, {0, 0, 0});
  end_tick();
  EXPECT_EQ(screenshots.taken(), 1);
  EXPECT_EQ(glyph_pixel(1), (render::Rgb8{0, 0, 0}));
  set_dac(1, {63, 0, 0});
  set_dac(1, {63, 63, 63});  // two changes, one tick, one picture: the last
  end_tick();
  EXPECT_EQ(screenshots.taken(), 2);
  EXPECT_EQ(glyph_pixel(2), (render::Rgb8{255, 255, 255}));
  end_tick();
  end_tick();
  EXPECT_EQ(screenshots.taken(), 2);
  set_dac(1, {0, 63, 0});
  m.end_run({machine::EndReason::returned, 0});  // the end ends the tick
  host.finish(m, {machine::EndReason::returned, 0});
  EXPECT_EQ(screenshots.taken(), 3);
  EXPECT_EQ(glyph_pixel(3), (render::Rgb8{0, 255, 0}));
  std::fclose(out);
  EXPECT_TRUE(screenshots.error().empty()) << screenshots.error();
}

// Runs bmdinfo with `arguments`; its status and standard error.
std::pair<int, std::string> run_bmdinfo(const std::string& arguments) {
  const auto err = fs::temp_directory_path() / ("bmdinfo_err_" + std::to_string(::getpid()));
  const std::string command =
      std::string(BMDINFO_PATH) + " " + arguments + " </dev/null >/dev/null 2>" + err.string();
  const int raw = std::system(command.c_str());
  std::ifstream in(err);
  std::string text(std::istreambuf_iterator<char>(in), {});
  fs::remove(err);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

TEST(Screenshots, CommandLineMakesTheFolderAndNamesThePicturesInOrder) {
  TempFolder folder("bmdinfo_cli_screenshots");
  const auto [status, err] = run_bmdinfo("--headless --keys '\\r\\r\\r\\r9\\r\\r' --screenshots " +
                                         (folder.path / "shots").string());
  ASSERT_EQ(status, 0) << err;
  for (int n = 1; n <= 7; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-key_wait.png", n);
    const render::Image png = support::read_png(folder.path / "shots" / name);
    EXPECT_EQ(png.width, 720) << name;
    EXPECT_EQ(png.height, 400) << name;
  }
  EXPECT_FALSE(fs::exists(folder.path / "shots" / "0008-key_wait.png"));
}

TEST(Screenshots, AnEarlierRunsPicturesGoAndEveryOtherFileStays) {
  TempFolder folder("bmdinfo_cli_rerun");
  const fs::path pictures = folder.path / "pictures";
  fs::create_directories(pictures);
  // An earlier, longer run's pictures, and what else was put there.
  // From picture 10000 on the numbers have five digits and more.
  for (const char* old : {"0004-key_wait.png", "0005-frame.png", "0024-frame.png",
                          "10000-frame.png", "123456-key_wait.png"})
    std::ofstream(pictures / old) << "old";
  const char* kept[] = {
      "notes.txt",       "0001-key_wait.png.txt", "001-frame.png",   "0002-frames.png",
      "x0003-frame.png", "0003-key_wait.PNG",     "01234-frame.png", "-frame.png"};
  for (const char* other : kept)
    std::ofstream(pictures / other) << "mine";
  fs::create_directories(pictures / "0006-frame.png");
  const auto [status, err] =
      run_bmdinfo("--headless --keys '\\r\\r\\r' --screenshots " + pictures.string());
  ASSERT_EQ(status, 130) << err;  // the key script runs out
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pictures))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"0001-key_wait.png", "0002-key_wait.png",
                                       "0003-key_wait.png", "0004-key_wait.png", "0006-frame.png"};
  expected.insert(expected.end(), std::begin(kept), std::end(kept));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const char* other : kept) {
    std::ifstream in(pictures / other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine") << other;
  }
}

TEST(Screenshots, AFolderThatCannotBeMadeIsRefusedBeforeTheRun) {
  TempFolder folder("bmdinfo_cli_not_a_folder");
  fs::create_directories(folder.path);
  std::ofstream(folder.path / "file") << "x";
  const auto [status, err] = run_bmdinfo("--headless --keys '\\r' --screenshots " +
                                         (folder.path / "file" / "pictures").string());
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("cannot make the screenshot folder"), std::string::npos) << err;
}

TEST(Screenshots, PicturesThatCannotBeWrittenEndTheRunWithStatus2) {
  // The process's own folder in /proc is there, but takes no new file, from
  // root either. The keys end the program with 0 after choosing 9.
  const auto [status, err] =
      run_bmdinfo("--headless --keys '\\r\\r\\r\\r9\\r\\r' --screenshots /proc/self");
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("cannot write the screenshot /proc/self/0001-key_wait.png"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace host
