// The lines of `export` and `import`: one JSON object a line, the score record's fields (points,
// hit, time, name, version), then date_us and account. The reader is strict, as for a
// submission: whole numbers only, a name the list may show, a run the game can make.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "storage/storage.h"
#include "validate.h"

namespace quelar::server {

// A longer line is refused before it is read whole.
inline constexpr std::size_t kMaxImportLineBytes = 4096;

// The line export writes for a score, without its line break.
std::string ExportLine(const storage::ExportedScore& e);

// One line as import reads it: the score and its account, or why not.
Parsed<storage::ExportedScore> ParseImportLine(std::string_view line);

}  // namespace quelar::server
