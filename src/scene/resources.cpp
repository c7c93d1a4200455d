/*
 * Holds the picture and font faces the scenes draw with, empty until Init decodes them from the
 * embedded assets.
 */
#include "scene/resources.h"

#include "assets/assets.h"
#include "math/math.h"
#include "platform/clock.h"

namespace quelar::scene {

platform::Image background;
platform::Face arcadeFont;
platform::Face titleFont;
platform::Face scoreFont;

namespace {
platform::Font pressStart2P;
}

// Stops at the first error, so what was loaded before it stays set and the rest stays empty.
Error Init() {
  math::Seed(platform::WallNanos());

  auto bg = platform::Image::FromPNG(assets::images::Background());
  if (bg.err) return bg.err;
  background = bg.value;

  auto font = platform::Font::Parse(assets::images::PressStart2P());
  if (font.err) return font.err;
  pressStart2P = font.value;

  // The pairs carry pointers to the globals, so storing through face fills arcadeFont, titleFont
  // and scoreFont in turn.
  for (auto [face, size] :
       {std::pair{&arcadeFont, fontSize}, std::pair{&titleFont, titleFontSize}, std::pair{&scoreFont, scoreFontSize}}) {
    auto f = platform::Face::New(pressStart2P, size);
    if (f.err) return f.err;
    *face = f.value;
  }
  return Error();
}

}  // namespace quelar::scene
