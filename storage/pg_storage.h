// The storage on a PostgreSQL server, for several quelar-scored instances that share one list.
// Every instance keeps accounts, tokens, scores and idempotency keys there, so any instance
// accepts any token; each new score is announced on the channel "quelar_scores" once committed.
#pragma once

#include <memory>
#include <string>

#include "storage/storage.h"

namespace quelar::storage {

struct PostgresOptions {
  // A postgresql:// URI without a password. The password comes from `password` when set, else
  // from libpq's own PGPASSWORD, PGPASSFILE or ~/.pgpass.
  std::string uri;
  std::string password;
  int connections = 6;  // the pool; the listener has one more of its own
};

// Connects, then creates or upgrades the schema in one transaction. Throws StorageUnavailable
// when the server cannot be reached, StorageError for anything else.
std::unique_ptr<Storage> OpenPostgresStorage(const PostgresOptions& options);

}  // namespace quelar::storage
