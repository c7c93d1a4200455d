// Where the game keeps a player's own files, and the folders that hold them.
#pragma once

#include <string>

#include "common/error.h"

namespace quelar::scores {

// The XDG base folder named by xdgVariable (say XDG_DATA_HOME), else underHome below the home
// folder (say ".local/share"); empty when no home can be found. A relative value of the variable
// is ignored, as the XDG rules say.
std::string UserBaseDir(const char* xdgVariable, const char* underHome);

// Makes the folders down to dir; dir itself ends up mode 0700, since only the player may enter it.
Error MakePrivateFolder(const std::string& dir);

}  // namespace quelar::scores
