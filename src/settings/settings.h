// What the game remembers between runs: full screen, mute, and where the sign-in token is kept.
//
// They live in a small text file, $XDG_CONFIG_HOME/quelar/settings (~/.config/quelar/settings
// when XDG_CONFIG_HOME is unset, empty or relative), of "name = value" lines:
//
//   fullscreen = true
//   mute = false
//   token-store = file
//
// The file is written whole to a temporary file beside it and renamed over it, so that a crash or
// a full disk never leaves half a file. A missing file means the defaults; so does one that cannot
// be read or was not written by the game, and Load then says why.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quelar::settings {

struct Settings {
  bool Fullscreen = true;
  bool Mute = false;
  // Where the sign-in token was last kept: "none", "secret-service" or "file" (src/scores), so
  // that the next start looks for it there.
  std::string TokenStore = "none";
  bool operator==(const Settings&) const = default;
};

// The settings file for this user, from the environment; empty when no home can be found.
std::string Path();

// The file at path. Missing: the defaults and no error. Unreadable, not a regular file, larger
// than a settings file ever is, or holding anything but comments, blank lines and "name = value"
// lines with true or false for the known names: the defaults, and an error naming the file and
// the reason. Names the game does not know are passed over.
Result<Settings> Load(const std::string& path);

// Writes the settings atomically, making the folder (mode 0700) if needed.
Error Save(const std::string& path, const Settings& settings);

// The file's text, and back.
std::string Format(const Settings& settings);
Result<Settings> Parse(std::string_view text);

}  // namespace quelar::settings
