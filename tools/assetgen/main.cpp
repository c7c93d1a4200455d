// assetgen <outdir>: draws the game's pictures and synthesises its sounds into <outdir>/images and
// <outdir>/sounds, and the desktop icons into <outdir>/icons/<size>.png. Output depends on nothing
// but this code, so two builds give the same bytes.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "assets.h"

namespace fs = std::filesystem;
using namespace assetgen;

namespace {

// Missing parents are created too, and a directory that already exists is not an error, so a rerun
// into the same place works. The error_code overload lets a failure leave as a GenError naming the
// path.
void makeDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw GenError("cannot create " + dir.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    // argc can be 0, and argv[0] is then null, hence the fallback name. Status 2 marks wrong
    // usage, 1 a failed run.
    std::fprintf(stderr, "usage: %s <outdir>\n", argc > 0 ? argv[0] : "assetgen");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    const fs::path images = out / "images", sounds = out / "sounds", icons = out / "icons";
    // Made before any drawing, so an unusable output path fails early.
    makeDir(images);
    makeDir(sounds);
    makeDir(icons);

    struct Picture {
      const char* name;
      std::function<Image()> make;
    };
    // Holds functions, not finished images: each picture is drawn when the loop reaches it and
    // freed before the next.
    const Picture pictures[] = {
        {"background.png", makeBackground}, {"spaceship.png", makeSpaceship}, {"thruster.png", makeThruster},
        {"explosion.png", makeExplosion},   {"meteor.png", makeMeteorSheet},  {"explosion2.png", makeHitPuff},
        {"laser.png", makeLaser},
    };
    for (const Picture& p : pictures) writePng((images / p.name).string(), p.make());
    // Drawn once more because the loop kept no copy; every icon size shares it.
    const Image ship = makeSpaceship();
    for (int size : kIconSizes) writePng((icons / (std::to_string(size) + ".png")).string(), makeIcon(ship, size));

    struct Sound {
      const char* name;
      std::function<void(const std::string&)> write;
    };
    const Sound soundList[] = {
        {"Mars.ogg", writeTitleMusic},          {"Venus.ogg", writeScoreMusic},
        {"main.ogg", writeGameMusic},           {"laser.ogg", writeLaserSound},
        {"thrust.ogg", writeThrustSound},       {"minithrust.ogg", writeMiniThrustSound},
        {"explosion.ogg", writeExplosionSound},
    };
    for (const Sound& s : soundList) s.write((sounds / s.name).string());
  } catch (const std::exception& e) {
    // Files written before the failure stay on disk.
    std::fprintf(stderr, "assetgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
