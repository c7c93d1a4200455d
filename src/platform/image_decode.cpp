// Pictures from their encoded or raw bytes: PNG through libpng, premultiplied on the way in.
#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/gfx_internal.h"

namespace quelar::platform {

namespace {

// Takes straight-alpha pixels (w * h * 4 bytes, or fewer: the rest is transparent) as the
// picture's own, premultiplied in place: a large picture is never held twice.
Image Adopt(int w, int h, std::vector<uint8_t> px) {
  Image img = Image::New(w, h);
  Texture& t = *img.texture();
  const size_t want = static_cast<size_t>(t.w) * t.h * 4;
  t.opaque = px.size() >= want;
  px.resize(want, 0);
  for (size_t i = 0; i < want; i += 4) {
    const uint8_t a = px[i + 3];
    t.opaque = t.opaque && a == 255;
    px[i + 0] = gfx::Premultiply(px[i + 0], a);
    px[i + 1] = gfx::Premultiply(px[i + 1], a);
    px[i + 2] = gfx::Premultiply(px[i + 2], a);
  }
  t.pixels = std::move(px);
  return img;
}

}  // namespace

Image Image::FromRGBA(int w, int h, std::span<const uint8_t> px) {
  const size_t n = std::min(px.size(), static_cast<size_t>(std::max(w, 1)) * std::max(h, 1) * 4);
  return Adopt(w, h, std::vector<uint8_t>(px.begin(), px.begin() + static_cast<ptrdiff_t>(n)));
}

Result<Image> Image::FromPNG(std::span<const uint8_t> bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return Error(std::string("png: ") + png.message);
  }
  // Refuses sizes that no picture of the game has, before allocating for them.
  constexpr png_uint_32 kMaxSide = 16384;
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return Error("png: image size " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                 " is out of range");
  }
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, px.data(), 0, nullptr)) {
    std::string msg = std::string("png: ") + png.message;
    png_image_free(&png);
    return Error(msg);
  }
  return Adopt(static_cast<int>(png.width), static_cast<int>(png.height), std::move(px));
}

}  // namespace quelar::platform
