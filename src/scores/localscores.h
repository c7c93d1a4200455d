// The top list kept on this computer when no score server is configured: an SQLite file in the
// player's data folder, kept by the same storage code as the score server's, holding the 10 best
// scores. Its functions do file work and may wait on another game's write, so the game calls them
// on the score thread only (scoreboard.h).
//
// A file that cannot be read as a list (damaged, not a database, not a file) is set aside under a
// new name with the date and time, one log line says so, and a new list takes its place: the
// game never fails to start over its list. A sound file that cannot be used now (a newer game's,
// one without permission, a full disk, an I/O error, too many open files, a busy list) is left as
// it is: the list is missing for the run, and one log line says why.
#pragma once

#include <string>

#include "scores/scoreclient.h"

namespace quelar::scores {

constexpr int kLocalListSize = 10;

// $XDG_DATA_HOME/quelar/toplist.db, else ~/.local/share/quelar/toplist.db; empty when there is
// no home folder to keep it in.
std::string DefaultLocalListPath();

// The list, best first: points descending, then the earlier date.
ListAnswer ReadLocalList(const std::string& path);
// Stores the score (the date is now) and keeps only the best kLocalListSize.
Outcome AddToLocalList(const std::string& path, const score& s);

}  // namespace quelar::scores
