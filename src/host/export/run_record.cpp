#include "host/export/run_record.hpp"

#include <algorithm>

namespace host::exporting {

namespace {

std::optional<TextScreen> text_screen(const machine::Machine& m) {
  if (m.mode == machine::VideoMode::vga)
    return std::nullopt;
  TextScreen s;
  std::ranges::copy(m.text.bytes(), s.cells.begin());
  return s;
}

// Whether `pixels` through `palette` look different from `a` on the monitor:
// a palette entry that changed, or a pixel that now shows another colour.
bool differs(const Mode19Picture& a, const Pixels& pixels, const machine::Palette& palette) {
  if (a.palette != palette)
    return true;
  if (a.pixels.get() == &pixels)
    return false;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (palette[pixels[i]] != a.palette[(*a.pixels)[i]])
      return true;
  }
  return false;
}

}  // namespace

void RunRecorder::on_event(const machine::Machine& m, const machine::Event& event) {
  follow_mode_19(m, event);
  if (std::holds_alternative<machine::KeyWaited>(event)) {
    record_.key_waits.push_back(text_screen(m));
  } else if (const auto* ended = std::get_if<machine::RunEnded>(&event)) {
    record_.status = ended->end.status;
    record_.exit_screen = text_screen(m);
  }
}

// Time stands still while the program draws, so everything written at one
// reading of the clock is one picture; a picture is settled at the first
// event of a later reading. The start of the run and the end of a tick are
// no moments of their own: the picture is settled by what follows them.
void RunRecorder::follow_mode_19(const machine::Machine& m, const machine::Event& event) {
  if (std::holds_alternative<machine::TickEnded>(event) ||
      std::holds_alternative<machine::RunStarted>(event))
    return;
  const int t = m.clock.milliseconds();
  if (in_mode_19_ && t > now_)
    settle();
  now_ = t;
  if (const auto* set = std::get_if<machine::VideoModeSet>(&event)) {
    if (in_mode_19_)
      leave(t);
    if (set->requested == 19 && set->result != 0)
      enter();
    return;
  }
  if (!in_mode_19_)
    return;
  if (const auto* dac = std::get_if<machine::DacWritten>(&event)) {
    palette_.at(static_cast<std::size_t>(dac->index)) = dac->rgb;
    return;
  }
  const bool ended = std::holds_alternative<machine::RunEnded>(event);
  if (std::holds_alternative<machine::Frame>(event) ||
      (ended && m.mode == machine::VideoMode::vga)) {
    if (m.vga.pixels() != *pixels_)
      pixels_ = std::make_shared<const Pixels>(m.vga.pixels());
    palette_ = m.vga.palette();
    if (ended)
      leave(t);
  }
}

void RunRecorder::enter() {
  in_mode_19_ = true;
  pixels_ = std::make_shared<const Pixels>();
  palette_ = machine::default_palette();
  first_ = true;
}

// The picture as it stands at `now_`, if it looks different from the last.
void RunRecorder::settle() {
  std::vector<Mode19Picture>& out = record_.mode_19;
  if (!first_ && !differs(out.back(), *pixels_, palette_))
    return;
  if (!first_)
    out.back().duration_ms = now_ - out.back().start_ms;
  out.push_back({pixels_, palette_, now_, 0});
  first_ = false;
}

// What changed at the very moment of leaving was never on the screen.
void RunRecorder::leave(int t) {
  std::vector<Mode19Picture>& out = record_.mode_19;
  if (!first_)
    out.back().duration_ms = t - out.back().start_ms;
  in_mode_19_ = false;
}

}  // namespace host::exporting
