/*
 * Turns the program's arguments into a CommandLine record and supplies the version and help texts.
 * ParseCommandLine prints nothing and never exits: it sets "then" to what the caller is to do, and
 * on a mistake to Fail with one line in Problem. It reads from left to right, so help, version or
 * a mistake ends the reading at once, while the check that options fit together waits until the
 * arguments are read.
 */
#include "settings/commandline.h"

#include <string_view>

#ifndef QUELAR_VERSION
#error "the build defines QUELAR_VERSION"
#endif

namespace quelar::settings {

namespace {

// A tick number of a replay: 1 up to the most a replay holds.
bool readTick(std::string_view text, uint32_t* tick) {
  // Nine digits at most: 999999999 fits in uint32_t, so the sum below cannot wrap. Leading zeros
  // are accepted, 007 being 7.
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<uint32_t>(ch - '0');
  }
  *tick = v;
  // Zero is refused here, which leaves FieldsFrom == 0 free to mean that no --fields was given.
  return v > 0;
}

// FROM or FROM:TO, with FROM <= TO.
bool readTicks(std::string_view text, uint32_t* from, uint32_t* to) {
  size_t colon = text.find(':');
  if (!readTick(text.substr(0, colon), from)) return false;
  if (colon == std::string_view::npos) {
    *to = *from;
    return true;
  }
  // "120:180" gives 120 and 180; "180:120", "5:" and "1:2:3" fail, the last because a second colon
  // is no digit. A failure may leave *from already written.
  return readTick(text.substr(colon + 1), to) && *from <= *to;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  for (int i = 1; i < argc && argv[i]; i++) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      c.then = CommandLine::Then::ShowHelp;
      return c;
    }
    if (arg == "--version") {
      c.then = CommandLine::Then::ShowVersion;
      return c;
    }
    if (arg == "--verify" || arg == "--replay") {
      if (i + 1 >= argc || !argv[i + 1]) {
        c.then = CommandLine::Then::Fail;
        c.Problem = "quelar: " + std::string(arg) + " needs a replay file (see quelar --help)";
        return c;
      }
      c.then = arg == "--verify" ? CommandLine::Then::Verify : CommandLine::Then::Replay;
      // Stepping i past the file keeps the loop from reading it as an option. A later --verify or
      // --replay replaces both the action and the file.
      c.ReplayFile = argv[++i];
      continue;
    }
    if (arg == "--trace") {
      c.Trace = true;
      continue;
    }
    if (arg == "--fields") {
      // The bounds are tested first, so readTicks is not handed a null argument.
      if (i + 1 >= argc || !argv[i + 1] || !readTicks(argv[i + 1], &c.FieldsFrom, &c.FieldsTo)) {
        c.then = CommandLine::Then::Fail;
        c.Problem = "quelar: --fields needs a tick or two, FROM or FROM:TO, counted from 1 (see quelar --help)";
        return c;
      }
      i++;
      continue;
    }
    if (arg == "--fullscreen") {
      c.Fullscreen = true;
    } else if (arg == "--windowed") {
      c.Fullscreen = false;
    } else {
      c.then = CommandLine::Then::Fail;
      std::string shown;
      // The argument is echoed back; control characters are not sent to the terminal.
      for (char ch : arg.substr(0, 64)) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and turn into a question mark.
        shown += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '?' : ch;
      }
      c.Problem = (arg.starts_with("-") ? "quelar: unknown option '" : "quelar: unexpected argument '") + shown +
                  "' (see quelar --help)";
      return c;
    }
  }
  // Checked after the loop, so that --trace may stand before --verify FILE. FieldsFrom is above 0
  // exactly when --fields was read.
  if ((c.Trace || c.FieldsFrom > 0) && c.then != CommandLine::Then::Verify) {
    c.then = CommandLine::Then::Fail;
    c.Problem = "quelar: --trace and --fields go with --verify FILE (see quelar --help)";
  }
  return c;
}

std::string VersionText() { return std::string("quelar ") + QUELAR_VERSION; }

// Kept by hand beside ParseCommandLine: a new or changed option has to be put in both.
std::string HelpText() {
  return "Usage: quelar [--fullscreen | --windowed]\n"
         "       quelar [--fullscreen | --windowed] --replay FILE\n"
         "       quelar --verify FILE [--trace] [--fields FROM[:TO]]\n"
         "       quelar --help | --version\n"
         "\n"
         "Quelar is a 2D arcade space game: steer your ship through a field of drifting\n"
         "meteors, shoot them apart and survive as long as you can.\n"
         "\n"
         "  --fullscreen  start in full screen, for this run only\n"
         "  --windowed    start in a 1100x700 window, for this run only\n"
         "  --replay FILE watch a recorded game in the window\n"
         "  --verify FILE play a recorded game headless and check its score: exit 0 when\n"
         "                it is the recorded one, 1 when not, 2 when the file cannot be\n"
         "                read or was recorded by another version of the rules\n"
         "  --trace       with --verify: print a hash of the game's whole state once a\n"
         "                second of game (every 60 ticks) and at its last tick\n"
         "  --fields FROM[:TO]\n"
         "                with --verify: print every field of the game's state at each\n"
         "                tick from FROM to TO, counted from 1\n"
         "  --help        show this help and exit\n"
         "  --version     show the version and exit\n"
         "\n"
         "Keys: W or Up thrust, S or Down retro thrust, A/D or Left/Right spin, Space fire,\n"
         "C continue after game over, P or Escape pause, M mute, Ctrl+F full screen,\n"
         "Ctrl+X quit.\n"
         "\n"
         "Every finished game is recorded; the last one is kept in\n"
         "$XDG_DATA_HOME/quelar/last-game.qrp (~/.local/share/quelar by default).\n"
         "Full screen and mute are remembered in $XDG_CONFIG_HOME/quelar/settings\n"
         "(~/.config/quelar/settings by default). The online top list is set through\n"
         "QUELAR_SCORE_URL, QUELAR_SCORE_USERNAME, QUELAR_SCORE_PASSWORD and QUELAR_SCORE_CA.\n";
}

}  // namespace quelar::settings
