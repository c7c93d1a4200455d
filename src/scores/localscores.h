// The top list kept on this computer when no score server is configured: an SQLite file in the
// player's data folder, kept by the same storage code as the score server's, holding the 10 best
// scores. Its functions do file work and may wait on another game that keeps the same list (10 s
// at most for its turn, then the call fails with one log line), so the game calls them on the
// score thread only (scoreboard.h).
//
// A file that cannot be read as a list (damaged, not a database, not a file) is set aside under a
// new name with the date and time, one log line says so, and a new list takes its place: the
// game never fails to start over its list. A sound file that cannot be used now (a newer game's,
// one without permission, a full disk, an I/O error, too many open files, a busy list) is left as
// it is: the list is missing for the run, and one log line says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scores/scoreclient.h"

namespace quelar::scores {

constexpr int kLocalListSize = 10;

// $XDG_DATA_HOME/quelar/toplist.db, else ~/.local/share/quelar/toplist.db; empty when there is
// no home folder to keep it in.
std::string DefaultLocalListPath();

// The list, best first: points descending, then the earlier date. Each entry's Id names its
// replay (LocalReplayPath).
ListAnswer ReadLocalList(const std::string& path);
// Stores the score (the date is now) and keeps only the best kLocalListSize. The replay file of
// its game, when given, is kept as the entry's, and the replays of entries that dropped off the
// list go with them. A replay that cannot be written costs the entry its replay (one log line),
// never the entry.
Outcome AddToLocalList(const std::string& path, const score& s, const std::vector<uint8_t>& replay = {});
// Where the replay of the list's entry `id` is kept: a folder "replays" beside the list. The
// file is there whole or not at all; an entry may have none (a game from before replays were
// kept, or one whose replay could not be written).
std::string LocalReplayPath(const std::string& listPath, int64_t id);

}  // namespace quelar::scores
