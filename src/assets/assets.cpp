/*
 * Finds files by path in a table embedded in the program, after looking in a map of overrides that
 * can replace or hide them. Open and ReadDir report a missing path as an error, while the
 * functions in images go through MustOpen and give empty Bytes instead. The override map is shared
 * and has no lock, so Replace and RestoreAll must not run beside a lookup.
 */
#include "assets/assets.h"

#include <algorithm>
#include <map>
#include <memory>

namespace quelar::assets {
namespace {

struct Override {
  std::vector<uint8_t> bytes;
  bool removed = false;
};

// Overrides are only ever set by tests, before start-up runs; the map is then read-only.
std::map<std::string, Override, std::less<>>& Overrides() {
  // Never deleted, so lookups made while other statics are being destroyed at exit still find it.
  static auto* m = new std::map<std::string, Override, std::less<>>();
  return *m;
}

// Whether the path exists is told through found, as an embedded file may itself be empty.
Bytes Embedded(std::string_view path, bool* found) {
  for (size_t i = 0; i < internal::kEmbeddedFileCount; i++) {
    const auto& f = internal::kEmbeddedFiles[i];
    if (path == f.path) {
      *found = true;
      return Bytes(f.begin, static_cast<size_t>(f.end - f.begin));
    }
  }
  *found = false;
  return {};
}

Bytes MustOpen(std::string_view path) {
  auto r = Open(path);
  return r.err ? Bytes{} : r.value;
}

}  // namespace

Result<std::vector<std::string>> ReadDir(std::string_view dir) {
  // The slash keeps "images" from matching a path such as "images2/a.png".
  std::string prefix = std::string(dir) + "/";
  std::vector<std::string> names;
  auto add = [&](std::string_view path) {
    if (path.substr(0, prefix.size()) != prefix) return;
    std::string rest(path.substr(prefix.size()));
    // Only direct children are listed: for "images", the path "images/a/b.png" leaves "a/b.png"
    // and is skipped.
    if (rest.empty() || rest.find('/') != std::string::npos) return;
    if (std::find(names.begin(), names.end(), rest) == names.end()) names.push_back(rest);
  };
  for (size_t i = 0; i < internal::kEmbeddedFileCount; i++) add(internal::kEmbeddedFiles[i].path);
  for (const auto& [path, o] : Overrides()) {
    if (!o.removed) add(path);
  }
  // Embedded names were added without a look at the overrides, so the hidden ones are taken out
  // here.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& n) {
                               auto it = Overrides().find(prefix + n);
                               return it != Overrides().end() && it->second.removed;
                             }),
              names.end());
  // No names may also mean that every file was hidden or lies deeper. That gives an empty list,
  // and an error comes only when no embedded path starts with the prefix.
  if (names.empty()) {
    bool any = false;
    for (size_t i = 0; i < internal::kEmbeddedFileCount && !any; i++) {
      any = std::string_view(internal::kEmbeddedFiles[i].path).substr(0, prefix.size()) == prefix;
    }
    if (!any) return Error("open " + std::string(dir) + ": file does not exist");
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<Bytes> Open(std::string_view path) {
  auto it = Overrides().find(path);
  if (it != Overrides().end()) {
    if (it->second.removed) return Error("open " + std::string(path) + ": file does not exist");
    return Bytes(it->second.bytes);
  }
  bool found = false;
  Bytes b = Embedded(path, &found);
  if (!found) return Error("open " + std::string(path) + ": file does not exist");
  return b;
}

namespace images {
Bytes Background() { return MustOpen("images/background.png"); }
Bytes Spaceship() { return MustOpen("images/spaceship.png"); }
Bytes Thruster() { return MustOpen("images/thruster.png"); }
Bytes Explosion() { return MustOpen("images/explosion.png"); }
Bytes Meteor() { return MustOpen("images/meteor.png"); }
Bytes Explosion2() { return MustOpen("images/explosion2.png"); }
Bytes Laser() { return MustOpen("images/laser.png"); }
Bytes PressStart2P() { return MustOpen("fonts/PressStart2P.ttf"); }
}  // namespace images

namespace testing {
void Replace(std::string path, std::vector<uint8_t> bytes) {
  Override o;
  // Empty bytes hide the file. This must be read before the move below empties the vector.
  o.removed = bytes.empty();
  o.bytes = std::move(bytes);
  Overrides()[std::move(path)] = std::move(o);
}
void RestoreAll() { Overrides().clear(); }
}  // namespace testing

}  // namespace quelar::assets
