// The web host's bytes: what the screen encoder sends at each key wait of a
// headless run through the demo and for the demo's frames, before and after
// the WebSocket's permessage-deflate (zlib at its defaults, its context kept
// from message to message as Beast keeps it).

#include <benchmark/benchmark.h>

#include <boost/beast/zlib/deflate_stream.hpp>

#include "host/web/protocol.hpp"
#include "support/headless_run.hpp"

namespace {

// Owns the storage that the views in `all` draw on: a view's palette pointer leads into
// `palettes`, so that vector must not grow once a view points into it, and a copy of the whole
// struct would still point into the old one.
struct Screens {
  struct One {
    // True for a picture, whose bytes count towards the frame figures; false for a text page.
    bool frame;
    host::render::ScreenView view;
  };
  std::vector<std::array<std::uint8_t, machine::screen_image_bytes>> text;
  std::vector<std::array<std::uint8_t, machine::vga_width * machine::vga_height>> pixels;
  std::vector<machine::Palette> palettes;
  std::vector<One> all;
};

// Runs the program once, on the first call, and keeps the result. The first pass stores each
// screen and notes its kind in `order`; only then does the second build views, when the vectors
// have their full size.
const Screens& demo_screens() {
  static const Screens screens = [] {
    Screens s;
    const auto run = support::run_headless("\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r");
    std::vector<std::pair<bool, machine::Position>> order;
    for (const auto& e : run.events) {
      const std::string kind = e.at("event");
      if (kind == "key_wait" && e.at("mode") == "text") {
        const auto screen = support::Screen::from(e);
        s.text.push_back(screen.cells);
        order.push_back({false, {screen.cursor[0], screen.cursor[1]}});
      } else if (kind == "frame" || kind == "key_wait") {
        // A key wait outside text mode lands here too, and so counts as a frame.
        const auto picture = support::Picture::from(e);
        s.pixels.emplace_back();
        std::copy(picture.pixels.begin(), picture.pixels.end(), s.pixels.back().begin());
        s.palettes.push_back(picture.palette);
        order.push_back({true, {}});
      }
    }
    // One index for each store, moved on only by its own kind: text, picture, picture, text takes
    // t=0, p=0, p=1, t=1.
    std::size_t t = 0, p = 0;
    for (const auto& [frame, cursor] : order) {
      if (frame) {
        // Takes the first text page to fill the view's text, so the run must have had at least
        // one.
        s.all.push_back(
            {true, {machine::VideoMode::vga, s.text.front(), {}, s.pixels[p], &s.palettes[p]}});
        ++p;
      } else {
        // The first picture and palette fill the rest; a run without pictures gets one blank of
        // each, made at the first text page and shared by the later ones.
        s.all.push_back({false,
                         {machine::VideoMode::text, s.text[t], cursor,
                          s.pixels.empty() ? s.pixels.emplace_back() : s.pixels.front(),
                          s.palettes.empty() ? &s.palettes.emplace_back() : &s.palettes.front()}});
        ++t;
      }
    }
    return s;
  }();
  return screens;
}

// The sync flush brings out all of `m` at once, yet `z` keeps its window, so a later message can
// refer back to this one. The size is the room used up: of 1,124 bytes for a 100-byte message,
// 1,060 left means 64.
std::size_t deflated(boost::beast::zlib::deflate_stream& z, const host::web::Message& m) {
  std::vector<std::uint8_t> out(m.size() + 1024);
  boost::beast::zlib::z_params zs;
  zs.next_in = m.data();
  zs.avail_in = m.size();
  zs.next_out = out.data();
  zs.avail_out = out.size();
  boost::beast::error_code ec;
  z.write(zs, boost::beast::zlib::Flush::sync, ec);
  return out.size() - zs.avail_out;
}

// The whole run's screens through one encoder, as one page would get them.
void WebBytesThroughTheDemo(benchmark::State& state) {
  // Fetched ahead of the loop to keep the headless run out of the timing.
  const auto& screens = demo_screens();
  double page_raw = 0, page_deflated = 0, frame_raw = 0, frame_deflated = 0;
  double pages = 0, frames = 0;
  for (auto _ : state) {
    // Both start afresh in each iteration, as for a newly opened page, and the sums with them, so
    // the counters describe one pass however many are run.
    host::web::ScreenEncoder encoder;
    boost::beast::zlib::deflate_stream z;
    page_raw = page_deflated = frame_raw = frame_deflated = pages = frames = 0;
    for (const auto& s : screens.all) {
      std::vector<host::web::Message> out;
      encoder.update(s.view, {}, out);
      for (const auto& m : out) {
        (s.frame ? frame_raw : page_raw) += static_cast<double>(m.size());
        (s.frame ? frame_deflated : page_deflated) += static_cast<double>(deflated(z, m));
      }
      (s.frame ? frames : pages) += 1;
    }
  }
  state.counters["key_waits"] = pages;
  // Key waits are given as means, the demo's frames below as totals.
  state.counters["bytes_per_key_wait"] = page_raw / pages;
  state.counters["deflated_per_key_wait"] = page_deflated / pages;
  state.counters["frames"] = frames;
  state.counters["demo_frame_bytes"] = frame_raw;
  state.counters["demo_frame_deflated"] = frame_deflated;
}
BENCHMARK(WebBytesThroughTheDemo)->Unit(benchmark::kMillisecond);

}  // namespace
