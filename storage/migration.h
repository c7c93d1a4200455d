// Brings a database's schema up to date, for either engine: each step brings the schema one version
// up, and the table schema_version records the version reached, all inside the caller's
// transaction. A database from a newer program is refused untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quelar::storage {

// How the runner reaches the database: a script of statements without parameters, the version
// recorded (none on a new database) and recording a version.
struct MigrationTarget {
  std::function<void(const char* script)> run;
  std::function<std::optional<std::int64_t>()> version;
  std::function<void(std::int64_t version)> set_version;
};

// Throws StorageError for a schema above the steps given.
void Migrate(const MigrationTarget& db, std::span<const char* const> steps);

}  // namespace quelar::storage
