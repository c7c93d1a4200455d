/*
 * Decodes the game objects' pictures and holds the placing and filling helpers that draw with
 * them. Init must run before the first draw, which takes its pictures, and the white pixel behind
 * solid fills, from the images set here.
 */
#include "entity/entity.h"

#include <vector>

#include "assets/assets.h"
#include "entity/images.h"
#include "math/math.h"

namespace quelar::entity {

platform::Image emptyImage;
platform::Image emptySubImage;
platform::Image bulletImage;
platform::Image meteorImage;
platform::Image meteorExplosionImg;
platform::Image thrusterImage;
platform::Image explosionImage;
platform::Image spaceshipImage;

namespace {

// The target is written only on success; after an error it keeps its former value.
Error decode(assets::Bytes bytes, platform::Image* into) {
  auto img = platform::Image::FromPNG(bytes);
  if (img.err) return img.err;
  *into = img.value;
  return Error();
}
}  // namespace

Error Init() {
  emptyImage = platform::Image::New(3, 3);
  // Cut before the parent is filled below, so solid fills count on the cut sharing the parent's
  // pixels.
  emptySubImage = emptyImage.SubImage(platform::Rect{1, 1, 2, 2});
  if (Error err = decode(assets::images::Laser(), &bulletImage)) return err;
  emptyImage.Fill(platform::RGBA{255, 255, 255, 255});
  if (Error err = decode(assets::images::Meteor(), &meteorImage)) return err;
  if (Error err = decode(assets::images::Explosion2(), &meteorExplosionImg)) return err;
  if (Error err = decode(assets::images::Thruster(), &thrusterImage)) return err;
  if (Error err = decode(assets::images::Explosion(), &explosionImage)) return err;
  if (Error err = decode(assets::images::Spaceship(), &spaceshipImage)) return err;
  return Error();
}

void RotateAbout(platform::GeoM& g, double angle, double x, double y) {
  g.Rotate(angle);
  // Rotate alone carries (x, y) round the origin, and the shift takes it back: a half turn moves
  // (10, 0) to (-10, 0), so dx is -20 and 20 is added.
  auto [dx, dy] = math::GetTranslationFromRotation(angle, x, y);
  g.Translate(-dx, -dy);
}

void PlaceCentred(platform::GeoM& g, double w, double h, double x, double y, double angle, double offsetX,
                  double offsetY) {
  g.Translate(x - w / 2, y - h / 2);
  RotateAbout(g, angle, x, y);
  // The camera shift comes last because the turn is about a world point.
  g.Translate(-offsetX, -offsetY);
}

void DrawPolyShape(platform::Image& screen, std::span<const Point> points, float r, float g, float b, float a) {
  if (points.empty()) return;
  platform::Path path;
  path.MoveTo(static_cast<float>(points[0].X), static_cast<float>(points[0].Y));
  for (size_t i = 1; i < points.size(); i++) {
    path.LineTo(static_cast<float>(points[i].X), static_cast<float>(points[i].Y));
  }
  std::vector<platform::Vertex> vertices;
  std::vector<uint16_t> indices;
  path.AppendVerticesAndIndicesForFilling(&vertices, &indices);
  if (indices.empty()) return;
  for (auto& v : vertices) {
    // Each vertex samples the white middle pixel, so the fill shows the vertex colour alone.
    v.srcX = 1;
    v.srcY = 1;
    v.r = r;
    v.g = g;
    v.b = b;
    v.a = a;
  }
  platform::DrawTrianglesOptions op;
  op.fillRule = platform::FillRule::EvenOdd;
  screen.DrawTriangles(vertices, indices, emptySubImage, op);
}

}  // namespace quelar::entity
