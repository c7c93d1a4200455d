/*
 * Draws the pieces that the menu screens are put together from. The backdrop comes first in a
 * frame, as it paints over the whole screen; headings, boxes and hint lines then go on top in the
 * order they are called.
 */
#include "scene/menu.h"

#include <cstdint>
#include <vector>

#include "platform/text.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace {
constexpr float kBackdropDim = 0.35f;
constexpr double kBackdropScale = 0.7;  // as the title draws its tiles
}  // namespace

void drawMenuBackdrop(platform::Image& screen) {
  screen.Fill(platform::RGBA{0, 0, 0, 255});
  platform::DrawImageOptions op;
  op.geoM.Scale(kBackdropScale, kBackdropScale);
  // Only the colours are dimmed and the opacity stays 1: a channel of 200 comes out as 70.
  op.colorScale.Scale(kBackdropDim, kBackdropDim, kBackdropDim, 1);
  screen.DrawImage(background, op);
}

void drawMenuHeading(platform::Image& screen, std::string_view text, int y) {
  int x = CenteredX(text, titleFontSize);
  platform::DrawText(screen, text, titleFont, x, y, platform::RGBA{128, 0, 0, 200});
  platform::DrawText(screen, text, titleFont, x + 10, y, platform::RGBA{128, 128, 128, 200});
}

void fillRect(platform::Image& screen, double x, double y, double w, double h, platform::RGBA c) {
  static const platform::Image white = platform::Image::FromRGBA(1, 1, std::vector<uint8_t>{255, 255, 255, 255});
  platform::DrawImageOptions op;
  // Scaling comes before moving; the other way round, x and y would be multiplied by w and h as
  // well.
  op.geoM.Scale(w, h);
  op.geoM.Translate(x, y);
  const float a = c.a / 255.0f;
  // Premultiplied: the colour's channels come down with its opacity.
  op.colorScale.Scale(c.r / 255.0f * a, c.g / 255.0f * a, c.b / 255.0f * a, a);
  screen.DrawImage(white, op);
}

void drawHintLine(platform::Image& screen, std::string_view text, int y, platform::RGBA colour) {
  platform::DrawText(screen, text, scoreFont, CenteredX(text, scoreFontSize), y, colour);
}

}  // namespace quelar::scene
