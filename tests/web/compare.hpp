#pragma once
// The page's pictures against the headless screenshots: the picture the
// page gives back as base64 RGB, and what differs from the one wanted.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/render/render.hpp"
#include "web/devtools.hpp"

namespace web_test {

// Empty when the two are the same, pixel for pixel; else how they differ.
inline std::string mismatch(const host::render::Image& want, const host::render::Image& got) {
  if (want.width != got.width || want.height != got.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", not " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  int wrong = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      if (!(want.at(x, y) == got.at(x, y))) {
        if (wrong++ == 0) {
          first_x = x;
          first_y = y;
        }
      }
    }
  }
  if (wrong == 0)
    return {};
  const auto w = want.at(first_x, first_y), g = got.at(first_x, first_y);
  return std::to_string(wrong) + " pixels differ, the first at " + std::to_string(first_x) + "," +
         std::to_string(first_y) + ": " + std::to_string(g.r) + "," + std::to_string(g.g) + "," +
         std::to_string(g.b) + " for " + std::to_string(w.r) + "," + std::to_string(w.g) + "," +
         std::to_string(w.b);
}

// The picture of `width` x `height` in `base64` RGB; empty if it is not that size.
inline host::render::Image image_of(int width, int height, const std::string& base64) {
  host::render::Image img;
  img.resize(width, height);
  const auto rgb = from_base64(base64);
  if (rgb.size() == img.rgb.size())
    img.rgb = rgb;
  else
    img.resize(0, 0);
  return img;
}

// The page's whole canvas as it stands, bars and all, without drawing it.
inline host::render::Image canvas_of(Browser& browser, const std::string& page) {
  const auto c = browser.evaluate(page, "bmdPage.canvas()");
  return image_of(c["width"], c["height"], c["rgb"]);
}

// The screen `page` was sent last, blinking cells and the cursor held
// shown: the page must have drawn it as drawing it whole gives once it has
// had an animation frame. Then at page sizes whose scaling blends
// neighbouring columns and rows of the picture, up (1000 x 700) and down
// (700 x 560), blinking cells and the cursor held hidden, shown, hidden,
// shown: each switch must draw in part, never whole, change the canvas, and
// leave it as drawing it whole then gives. `drawn_whole` is given each
// phase and its whole drawing (bmdPage.shown()), first shown as the page
// is, to hold against what the test expects; `where` names the screen in
// failures.
inline void expect_blink_switches_drawn_in_part(
    Browser& browser, const std::string& page, const std::string& where,
    const std::function<void(bool on, const Json& shown, const std::string& where)>& drawn_whole) {
  browser.evaluate(
      page, "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
  const auto own = canvas_of(browser, page);
  browser.evaluate(page, "bmdPage.shown()");
  EXPECT_EQ(mismatch(canvas_of(browser, page), own), "") << where << ", as the page drew it";
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1000, 700}, Size{700, 560}}) {
    const std::string at =
        where + " at " + std::to_string(size.width) + " x " + std::to_string(size.height);
    browser.resize(page, size.width, size.height);
    ASSERT_TRUE(browser.wait_for(
        page, "document.getElementById('picture').width === " + std::to_string(size.width)))
        << at;
    browser.evaluate(page, "bmdPage.holdBlink(true)");
    drawn_whole(true, browser.evaluate(page, "bmdPage.shown()"), at);
    auto before = canvas_of(browser, page);
    for (const bool on : {false, true, false, true}) {
      const auto draws = browser.evaluate(page, "bmdPage.draws()");
      browser.evaluate(page, std::string("bmdPage.holdBlink(") + (on ? "true" : "false") + ")");
      ASSERT_TRUE(browser.wait_for(page, "bmdPage.draws().blinks > " + draws["blinks"].dump()))
          << at << ": no switch to " << on;
      const auto switched = canvas_of(browser, page);
      EXPECT_EQ(browser.evaluate(page, "bmdPage.draws().whole"), draws["whole"])
          << at << ": the switch to " << on << " drew it whole";
      EXPECT_NE(mismatch(before, switched), "") << at << ": the switch to " << on;
      drawn_whole(on, browser.evaluate(page, "bmdPage.shown()"), at);
      EXPECT_EQ(mismatch(canvas_of(browser, page), switched), "")
          << at << ": switched to " << on << ", against drawing it whole";
      before = switched;
    }
  }
}

}  // namespace web_test
