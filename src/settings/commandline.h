// The command line of the game: help, version, the window mode for one run, and the replays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelar::settings {

struct CommandLine {
  enum class Then { Play, ShowHelp, ShowVersion, Fail, Verify, Replay };
  Then then = Then::Play;
  // --fullscreen or --windowed: this run only, the remembered setting stays as it is.
  std::optional<bool> Fullscreen;
  // For Verify and Replay: the replay file.
  std::string ReplayFile;
  // For Verify: print the game's trace (--trace), and every field of its state over the ticks
  // FieldsFrom..FieldsTo (--fields FROM[:TO], counted from 1; none when FieldsFrom is 0).
  bool Trace = false;
  uint32_t FieldsFrom = 0;
  uint32_t FieldsTo = 0;
  // For Fail: the one line that says what was wrong.
  std::string Problem;
};

// Reads argv[1..]. The last of --fullscreen and --windowed wins; --help and --version end the
// reading; --verify FILE and --replay FILE name a replay to check headless or to watch, and
// --trace and --fields go with --verify; anything else fails.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The version of this build, as "quelar 1.2.3".
std::string VersionText();
std::string HelpText();

}  // namespace quelar::settings
