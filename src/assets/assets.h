// The read-only file tree carried inside the program: "images/*.png", "sounds/*.ogg" and
// "fonts/PressStart2P.ttf". Nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quelar::assets {

using Bytes = std::span<const uint8_t>;

// The names of the entries of a folder ("sounds"), in ascending byte order.
Result<std::vector<std::string>> ReadDir(std::string_view dir);
// The bytes of a file ("sounds/Mars.ogg"); they live for the whole run.
Result<Bytes> Open(std::string_view path);

namespace images {
// The seven pictures and the font, by the names the game uses.
Bytes Background();
Bytes Spaceship();
Bytes Thruster();
Bytes Explosion();
Bytes Meteor();
Bytes Explosion2();
Bytes Laser();
Bytes PressStart2P();
}  // namespace images

namespace testing {
// Replaces (or adds) a file of the tree for the rest of the process; tests feed corrupt data
// through the real start-up path with it. An empty byte vector removes the file.
void Replace(std::string path, std::vector<uint8_t> bytes);
void RestoreAll();
}  // namespace testing

namespace internal {
struct EmbeddedFile {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;
}  // namespace internal

}  // namespace quelar::assets
