#include "host/export/run_record.hpp"

#include <string>

#include "host/headless/trace.hpp"

namespace host::exporting {

namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  throw TraceError("a hex digit was expected in the trace");
}

template <std::size_t N>
void from_hex(const Json& value, std::array<std::uint8_t, N>& out) {
  const std::string& hex = value.get_ref<const std::string&>();
  if (hex.size() != 2 * N)
    throw TraceError("a picture or a screen of the wrong size in the trace");
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
}

std::optional<TextScreen> text_screen(const Json& event) {
  if (event.at("mode") != "text")
    return std::nullopt;
  TextScreen s;
  from_hex(event.at("cells"), s.cells);
  const auto cursor = event.at("cursor").get<std::array<int, 2>>();
  s.cursor = {cursor[0], cursor[1]};
  return s;
}

// Whether `b` looks different from `a` on the monitor: a palette entry that
// changed, or a pixel that now shows another colour.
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

// Follows mode 19 through the trace. Time stands still while the program
// draws, so everything written at one reading of the clock is one picture.
class Mode19Follower {
 public:
  explicit Mode19Follower(std::vector<Mode19Picture>& out) : out_(out) {}

  void event(const Json& e) {
    const std::string& name = e.at("event").get_ref<const std::string&>();
    const int t = e.value("t", now_);
    if (in_mode_19_ && t > now_)
      settle();
    now_ = t;
    if (name == "video_mode") {
      if (in_mode_19_)
        leave(t);
      if (e.at("requested") == 19 && e.at("result") != 0)
        enter();
    } else if (!in_mode_19_) {
      return;
    } else if (name == "dac") {
      const auto rgb = e.at("rgb").get<machine::Rgb>();
      palette_.at(e.at("index").get<std::size_t>()) = rgb;
    } else if (name == "frame" || (name == "exit" && e.at("mode") == "vga")) {
      auto pixels = std::make_shared<Pixels>();
      from_hex(e.at("pixels"), *pixels);
      if (*pixels != *pixels_)
        pixels_ = std::move(pixels);
      std::array<std::uint8_t, 3 * 256> palette{};
      from_hex(e.at("palette"), palette);
      for (std::size_t i = 0; i < 256; ++i)
        palette_[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
      if (name == "exit")
        leave(t);
    }
  }

 private:
  void enter() {
    in_mode_19_ = true;
    pixels_ = std::make_shared<Pixels>();
    palette_ = machine::default_palette();
    first_ = true;
  }
  // The picture as it stands at `now_`, if it looks different from the last.
  void settle() {
    if (!first_ && !differs(out_.back(), *pixels_, palette_))
      return;
    if (!first_)
      out_.back().duration_ms = now_ - out_.back().start_ms;
    out_.push_back({pixels_, palette_, now_, 0});
    first_ = false;
  }
  // What changed at the very moment of leaving was never on the screen.
  void leave(int t) {
    if (!first_)
      out_.back().duration_ms = t - out_.back().start_ms;
    in_mode_19_ = false;
  }

  std::vector<Mode19Picture>& out_;
  bool in_mode_19_ = false;
  bool first_ = true;
  int now_ = 0;
  std::shared_ptr<const Pixels> pixels_;
  machine::Palette palette_{};
};

}  // namespace

RunRecord read_trace(std::istream& trace) {
  RunRecord record;
  Mode19Follower mode_19(record.mode_19);
  std::string line;
  bool ended = false;
  while (std::getline(trace, line)) {
    Json e;
    try {
      e = Json::parse(line);
      mode_19.event(e);
      const std::string& name = e.at("event").get_ref<const std::string&>();
      if (name == "key_wait") {
        record.key_waits.push_back(text_screen(e));
      } else if (name == "exit") {
        record.status = e.at("status").get<int>();
        record.exit_screen = text_screen(e);
        ended = true;
      }
    } catch (const Json::exception& error) {
      throw TraceError(std::string("an event of the trace is not as expected: ") + error.what());
    }
  }
  if (!ended)
    throw TraceError("the trace has no exit event");
  return record;
}

}  // namespace host::exporting
