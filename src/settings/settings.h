// What the game remembers between runs: full screen, mute, the music and effects volumes, the
// keys of each action, how many games the player has finished (the controls hint stops after a
// few), the score server the player chose and the account signed in there, and where the sign-in
// token is kept.
//
// They live in a small text file, $XDG_CONFIG_HOME/quelar/settings (~/.config/quelar/settings
// when XDG_CONFIG_HOME is unset, empty or relative), of "name = value" lines:
//
//   fullscreen = true
//   music-volume = 70
//   key-fire = Space KeyF
//   score-server = https://scores.example.org/api/v1
//   score-account = vega
//   token-store = file
//
// Each line stands alone: a bad value costs that one setting (it keeps its default) and is
// reported, and lines this version does not know (another version's settings, the player's
// comments) are written back as they were, so that versions sharing the file leave each other's
// settings alone. The file is written whole to a temporary file beside it and renamed over it, so
// that a crash or a full disk never leaves half a file. A missing file means the defaults; so does
// one that cannot be read or holds binary data, and Load then says why.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quelar::settings {

// The actions of play whose keys can be moved, in the order of their lines and of the KEYS
// screen. The values of their lines are key code names, which the input layer reads.
inline constexpr std::array<std::string_view, 7> kKeyActions = {"thrust", "retro-thrust", "turn-left", "turn-right",
                                                                "fire",   "continue",     "pause"};

struct Settings {
  bool Fullscreen = true;
  bool Mute = false;
  int MusicVolume = 100;    // 0..100
  int EffectsVolume = 100;  // 0..100
  int FinishedGames = 0;
  // Per action of kKeyActions: one or two key code names separated by a space; empty for the
  // action's default keys.
  std::array<std::string, kKeyActions.size()> Keys = {};
  // Where the sign-in token was last kept: "none", "secret-service" or "file" (src/scores), so
  // that the next start looks for it there.
  std::string TokenStore = "none";
  // Where scores go: empty for the build's own choice (none unless a community's build names a
  // server), "none" for the list on this computer, or the server's https:// address.
  std::string ScoreServer = "";
  // An extra certificate authority's file for a server that has its own; empty for none.
  std::string ScoreCA = "";
  // The account signed in on ScoreServer; empty when signed out.
  std::string ScoreAccount = "";
  // The day the kept token was issued or last refreshed (YYYY-MM-DD, UTC); empty without one.
  std::string TokenDate = "";
  // Lines this version does not know, kept in their order and written back after its own.
  std::vector<std::string> Kept = {};
  bool operator==(const Settings&) const = default;
};

// What a read gives: the settings, and one problem per setting that kept its default (or one for
// the whole file when none of it could be used).
struct Loaded {
  Settings value;
  std::vector<Error> problems;
};

// The settings file for this user, from the environment; empty when no home can be found.
std::string Path();

// The file at path. Missing: the defaults and no problem. Unreadable, not a regular file, larger
// than a settings file ever is, or binary: the defaults, and one problem naming the file and the
// reason. Otherwise every good line counts, and each bad one is a problem of its own.
Loaded Load(const std::string& path);

// Writes the settings atomically, making the folder (mode 0700) if needed.
Error Save(const std::string& path, const Settings& settings);

// The file's text, and back. Parse's problems name the line ("line 3: ...").
std::string Format(const Settings& settings);
Loaded Parse(std::string_view text);

constexpr int kMaxVolume = 100;
constexpr size_t kMaxAddressLength = 512;
constexpr size_t kMaxAccountLength = 64;

// Whether text is a score server the settings can hold: "none" or an https:// address without
// spaces or control characters, at most kMaxAddressLength bytes.
bool IsScoreServerSetting(std::string_view text);

}  // namespace quelar::settings
