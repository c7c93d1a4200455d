/*
 * Compares the recorded schema version with the number of steps and runs those still due.
 */
#include "storage/migration.h"

#include <string>

#include "storage/statements.h"
#include "storage/storage.h"

namespace quelar::storage {

void Migrate(const MigrationTarget& db, std::span<const char* const> steps) {
  const auto known = static_cast<std::int64_t>(steps.size());
  db.run(sql::kMakeSchemaVersion);
  const std::int64_t version = db.version().value_or(0);
  if (version > known) {
    ErrorCode code;
    code.newer_schema = true;
    throw StorageError("the database has schema version " + std::to_string(version) + "; this program knows up to " +
                           std::to_string(known),
                       code);
  }
  // steps[i] leads from version i to i + 1: at version 2 of 5, steps 2, 3 and 4 run. Steps may
  // only be appended, never reordered.
  for (auto step = version; step < known; ++step) db.run(steps[static_cast<std::size_t>(step)]);
  if (version != known) {
    db.run(sql::kClearSchemaVersion);
    db.set_version(known);
  }
}

}  // namespace quelar::storage
