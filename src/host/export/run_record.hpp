#pragma once
// What a run showed, recorded from the machine as it runs: the text screen
// at every key wait and at the end, and mode 19 as a sequence of pictures,
// one for each moment its palette or what it shows changed, with how long
// each stayed on the screen by the machine's clock.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "machine/machine.hpp"

namespace host::exporting {

struct TextScreen {
  std::array<std::uint8_t, machine::screen_image_bytes> cells{};
};

using Pixels = std::array<std::uint8_t, machine::vga_width * machine::vga_height>;

struct Mode19Picture {
  // Shared between pictures, since palette changes leave the pixels alone.
  std::shared_ptr<const Pixels> pixels;
  machine::Palette palette{};
  int start_ms = 0;
  int duration_ms = 0;
};

struct RunRecord {
  int status = -1;
  // By key wait, the first at 0; empty where the key wait was in mode 19.
  std::vector<std::optional<TextScreen>> key_waits;
  std::optional<TextScreen> exit_screen;
  std::vector<Mode19Picture> mode_19;
};

// Listens to one run and fills `record` as it goes.
class RunRecorder : public machine::EventListener {
 public:
  explicit RunRecorder(RunRecord& record) : record_(record) {}

  void on_event(const machine::Machine& m, const machine::Event& event) override;

 private:
  void follow_mode_19(const machine::Machine& m, const machine::Event& event);
  void enter();
  void settle();
  void leave(int t);

  RunRecord& record_;
  bool in_mode_19_ = false;
  bool first_ = true;
  int now_ = 0;
  std::shared_ptr<const Pixels> pixels_;
  machine::Palette palette_{};
};

}  // namespace host::exporting
