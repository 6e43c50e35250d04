#pragma once
// The headless --screenshots: a PNG of the rendered screen at every key wait
// and every frame, numbered in the order they happen (0001-key_wait.png,
// 0002-frame.png, ...).

#include <filesystem>
#include <string>
#include <string_view>

#include "host/render/render.hpp"
#include "machine/machine.hpp"

namespace host {

// Whether `name` is one this writer gives a picture, the names an earlier
// run's cleanup removes.
bool is_picture_name(std::string_view name);

class ScreenshotWriter : public machine::EventListener {
 public:
  explicit ScreenshotWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Makes the folder if need be, and removes the pictures an earlier run
  // left there. False, with `error` set, when it cannot.
  bool prepare(std::string& error);
  // The screen as the monitor shows it, blinking cells and the cursor in
  // their shown phase. `event` names the file after the trace event.
  void take(const machine::Machine& m, std::string_view event);
  // Pictures of what the monitor showed: one at each key wait, and in mode
  // 19 one at the end of every tick in which the pixels or the palette
  // changed, as the demo lights a finished picture through the palette
  // alone. (Changes made in a tick that leaves mode 19 never stand at a
  // tick's end, so have none.) The end of the run ends its last tick.
  void on_event(const machine::Machine& m, const machine::Event& event) override;

  int taken() const { return taken_; }
  // The first picture that could not be written, if any.
  const std::string& error() const { return error_; }

 private:
  void note_pictured(const machine::Machine& m);
  void picture_if_changed(const machine::Machine& m);

  std::filesystem::path folder_;
  std::uint64_t pictured_pixels_version_ = 0;
  std::uint64_t pictured_palette_version_ = 0;
  int taken_ = 0;
  std::string error_;
  render::Image image_;
};

}  // namespace host
