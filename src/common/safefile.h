// The one way the game replaces a file it keeps (the settings, the sign-in token, a replay): the
// new bytes are whole on the disk before they take the file's name, so that a crash, a full disk
// or a folder taken away at any moment leaves the old file or the new one, never half of either.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/error.h"

namespace quelar {

// Replaces the file at path with bytes, in its folder, which must exist: a new file of a unique
// name beside it is given mode (exactly, whatever the umask), written, synced and renamed over
// path, and then the folder is synced so that the rename lasts too. A failure before the rename
// removes the new file and leaves the old one as it was; a failure to sync the folder comes after
// the rename, when the new file is in place but a crash may still bring the old one back. Either
// way the error names the file, the step and the reason in one line.
[[nodiscard]] Error WriteFileSafely(const std::string& path, std::string_view bytes, mode_t mode);

// Whether a name in a folder is one of WriteFileSafely's new files: one is there while a write
// runs, and a crash before its rename leaves it behind.
bool IsUnfinishedWrite(std::string_view name);

}  // namespace quelar
