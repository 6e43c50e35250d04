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

TEST(Screenshots, OnePictureForEachKeyWaitAndFrameInTheirOrder) {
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

  std::vector<Json> pictured;
  std::istringstream lines(trace_text.str());
  for (std::string line; std::getline(lines, line);) {
    Json event = Json::parse(line);
    if (event.at("event") == "key_wait" || event.at("event") == "frame")
      pictured.push_back(std::move(event));
  }
  ASSERT_GT(pictured.size(), 16u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path / "pictures"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), pictured.size());
  int frames = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string event = pictured[i].at("event").get<std::string>();
    char expected_name[32];
    std::snprintf(expected_name, sizeof expected_name, "%04zu-%s.png", i + 1, event.c_str());
    EXPECT_EQ(names[i], expected_name);
    const render::Image png = support::read_png(folder.path / "pictures" / names[i]);
    const render::Image expected = expected_picture(pictured[i]);
    EXPECT_EQ(png.width, event == "frame" ? 320 : 720) << names[i];
    EXPECT_EQ(png.height, event == "frame" ? 200 : 400) << names[i];
    EXPECT_TRUE(png.rgb == expected.rgb) << names[i] << " is not the screen of its event";
    frames += event == "frame";
  }
  EXPECT_GT(frames, 0);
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
                                         (folder.path / "a" / "b").string());
  ASSERT_EQ(status, 0) << err;
  for (int n = 1; n <= 7; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d-key_wait.png", n);
    const render::Image png = support::read_png(folder.path / "a" / "b" / name);
    EXPECT_EQ(png.width, 720) << name;
    EXPECT_EQ(png.height, 400) << name;
  }
  EXPECT_FALSE(fs::exists(folder.path / "a" / "b" / "0008-key_wait.png"));
}

TEST(Screenshots, AnEarlierRunsPicturesGoAndEveryOtherFileStays) {
  TempFolder folder("bmdinfo_cli_rerun");
  const fs::path pictures = folder.path / "pictures";
  fs::create_directories(pictures);
  // An earlier, longer run's pictures, and what else was put there.
  for (const char* old : {"0004-key_wait.png", "0005-frame.png", "0024-frame.png"})
    std::ofstream(pictures / old) << "old";
  const char* kept[] = {"notes.txt",       "0001-key_wait.png.txt", "001-frame.png",
                        "0002-frames.png", "x0003-frame.png",       "0003-key_wait.PNG"};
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
