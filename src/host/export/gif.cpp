#include "host/export/gif.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "host/render/render.hpp"

namespace host::exporting {

namespace {

constexpr int width = machine::vga_width;
constexpr int height = machine::vga_height;

struct Rect {
  int left = 0, top = 0, width = 1, height = 1;
};

// The smallest rectangle holding every pixel that shows another colour in
// `now` than in `before`; a single pixel when none does, since every
// picture needs an image for its colour table and its delay.
Rect changed_area(const Mode19Picture& before, const Mode19Picture& now) {
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto i = static_cast<std::size_t>(y * width + x);
      if (now.palette[(*now.pixels)[i]] == before.palette[(*before.pixels)[i]])
        continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0)
    return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

std::unique_ptr<ColorMapObject, MapDeleter> colour_map(const machine::Palette& palette) {
  std::array<GifColorType, 256> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const render::Rgb8 c = render::to_8bit(palette[i]);
    colours[i] = {c.r, c.g, c.b};
  }
  return std::unique_ptr<ColorMapObject, MapDeleter>(GifMakeMapObject(256, colours.data()));
}

// Plays the animation over and over, as a picture on a page does.
bool put_loop(GifFileType* gif) {
  static const GifByteType application[] = "NETSCAPE2.0";
  static const GifByteType forever[] = {1, 0, 0};
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, application) == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, forever) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool put_picture(GifFileType* gif, const Mode19Picture& picture, const Rect& r, int delay_cs) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay_cs;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const auto length = static_cast<int>(EGifGCBToExtension(&control, extension));
  const auto map = colour_map(picture.palette);
  if (!map || EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, length, extension) != GIF_OK ||
      EGifPutImageDesc(gif, r.left, r.top, r.width, r.height, false, map.get()) != GIF_OK)
    return false;
  std::vector<GifPixelType> line(static_cast<std::size_t>(r.width));
  for (int y = r.top; y < r.top + r.height; ++y) {
    const auto* row = picture.pixels->data() + static_cast<std::size_t>(y * width + r.left);
    line.assign(row, row + r.width);
    if (EGifPutLine(gif, line.data(), r.width) != GIF_OK)
      return false;
  }
  return true;
}

std::string describe(int code) {
  const char* what = GifErrorString(code);
  return what ? what : "error " + std::to_string(code);
}

}  // namespace

bool write_gif(const std::filesystem::path& path, std::span<const Mode19Picture> pictures,
               std::string& error) {
  int code = 0;
  // Opened here so that the file gets the permissions the umask allows, as
  // every other file the program writes does.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    error = "cannot write " + path.string();
    return false;
  }
  GifFileType* gif = EGifOpenFileHandle(fd, &code);
  if (!gif) {
    ::close(fd);
    error = "cannot write " + path.string() + ": " + describe(code);
    return false;
  }
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK && put_loop(gif);
  // Delays in the GIF's hundredths, rounded where the pictures start, so that
  // they add up to the whole time however each one falls.
  for (std::size_t i = 0; ok && i < pictures.size(); ++i) {
    const Mode19Picture& p = pictures[i];
    const int start_cs = (p.start_ms + 5) / 10;
    const int end_cs = (p.start_ms + p.duration_ms + 5) / 10;
    const Rect r = i == 0 ? Rect{0, 0, width, height} : changed_area(pictures[i - 1], p);
    ok = put_picture(gif, p, r, end_cs - start_cs);
  }
  if (!ok)
    code = gif->Error;
  int close_code = 0;
  if (EGifCloseFile(gif, &close_code) != GIF_OK && ok) {
    ok = false;
    code = close_code;
  }
  if (!ok)
    error = "cannot write " + path.string() + ": " + describe(code);
  return ok;
}

}  // namespace host::exporting
