/*
 * Writes numbered PNG files of the machine's screen as the run's events arrive. Before the run,
 * prepare clears out files whose names match the pattern take produces, so the name test and the
 * name format must change together. During the run, version counters for the pixels and the
 * palette, noted at each picture, decide whether the end of a tick needs a new one.
 */
#include "host/headless/screenshots.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

#include "host/png/png_file.hpp"

namespace host {

// A name this writer gives: the picture's number in at least four digits
// (0001 to 9999, then 10000 on without a leading zero), '-', the event, ".png".
bool is_picture_name(std::string_view name) {
  const std::size_t dash = name.find('-');
  // Four digits may start with zeros, more may not: 0012-frame.png and 10000-frame.png pass,
  // 00012-frame.png doesn't.
  if (dash == std::string_view::npos || dash < 4 || (dash > 4 && name[0] == '0'))
    return false;
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9')
      return false;
  }
  const std::string_view rest = name.substr(dash + 1);
  return rest == "key_wait.png" || rest == "frame.png";
}

bool ScreenshotWriter::prepare(std::string& error) {
  std::error_code ec;
  // The folder is made when missing; the folder it goes in, as for every
  // output, must be there.
  std::filesystem::create_directory(folder_, ec);
  if (ec || !std::filesystem::is_directory(folder_)) {
    error = "cannot make the screenshot folder " + folder_.string() +
            (ec ? ": " + ec.message() : std::string());
    return false;
  }
  // An earlier run's pictures would mix with this run's; nothing else in
  // the folder is touched.
  std::vector<std::filesystem::path> earlier;
  // The names are gathered first and removed afterwards, because removing entries during the walk
  // could change what the iterator still returns.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& entry = *it;
    std::error_code kind;
    // A link is accepted even when its target is gone, and remove takes away the link, not the
    // target. A real directory with a picture's name is left alone.
    if ((entry.is_regular_file(kind) || entry.is_symlink(kind)) &&
        is_picture_name(entry.path().filename().string()))
      earlier.push_back(entry.path());
  }
  if (ec) {
    error = "cannot read the screenshot folder " + folder_.string() + ": " + ec.message();
    return false;
  }
  for (const auto& path : earlier) {
    // remove also returns false without an error when the file has already gone, which is as good
    // as removed; only a real error stops the run.
    if (!std::filesystem::remove(path, ec) && ec) {
      error = "cannot remove the earlier screenshot " + path.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

void ScreenshotWriter::on_event(const machine::Machine& m, const machine::Event& event) {
  if (std::holds_alternative<machine::RunStarted>(event)) {
    // The screen at the start is the baseline, so an untouched one gives no frame picture.
    note_pictured(m);
  } else if (std::holds_alternative<machine::KeyWaited>(event)) {
    take(m, "key_wait");
    // Noting the versions here keeps the end of the tick from picturing the same screen again.
    note_pictured(m);
  } else if (std::holds_alternative<machine::TickEnded>(event) ||
             std::holds_alternative<machine::RunEnded>(event)) {
    picture_if_changed(m);
  }
}

void ScreenshotWriter::note_pictured(const machine::Machine& m) {
  pictured_pixels_version_ = m.vga.pixels_version();
  pictured_palette_version_ = m.vga.palette_version();
}

void ScreenshotWriter::picture_if_changed(const machine::Machine& m) {
  // The versions are compared in place of the pixels, so a rewrite that moves a counter counts as
  // a change even if the screen looks the same.
  if (m.mode != machine::VideoMode::vga || (m.vga.pixels_version() == pictured_pixels_version_ &&
                                            m.vga.palette_version() == pictured_palette_version_)) {
    return;
  }
  note_pictured(m);
  take(m, "frame");
}

void ScreenshotWriter::take(const machine::Machine& m, std::string_view event) {
  char name[64];
  // The count goes up before it is used, so the first picture is 0001. The precision is passed
  // because a string_view need not end in a zero byte.
  std::snprintf(name, sizeof name, "%04d-%.*s.png", ++taken_, static_cast<int>(event.size()),
                event.data());
  render::render_screen(m, true, image_);
  const auto path = folder_ / name;
  const png::Picture picture = {.width = image_.width,
                                .height = image_.height,
                                .format = png::Pixels::rgb,
                                .pixels = image_.rgb};
  // The write comes first in the condition, so later pictures are still tried after a failure
  // while error_ keeps the first message. A failed picture still uses up its number.
  if (!png::write(path, picture) && error_.empty())
    error_ = "cannot write the screenshot " + path.string();
}

}  // namespace host
