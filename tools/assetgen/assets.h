// The generators of each picture and sound of the game.
#pragma once

#include "raster.h"
#include "synth.h"

namespace assetgen {

Image makeBackground();
Image makeSpaceship();
Image makeThruster();
Image makeExplosion();
Image makeMeteorSheet();
Image makeHitPuff();
Image makeLaser();

// The desktop icon at size x size pixels, made from the ship's picture.
Image makeIcon(const Image& ship, int size);
constexpr int kIconSizes[] = {32, 64, 128, 256};

// Sounds write themselves, since mono and stereo differ.
void writeTitleMusic(const std::string& path);
void writeGameMusic(const std::string& path);
void writeScoreMusic(const std::string& path);
void writeLaserSound(const std::string& path);
void writeThrustSound(const std::string& path);
void writeMiniThrustSound(const std::string& path);
void writeExplosionSound(const std::string& path);

}  // namespace assetgen
