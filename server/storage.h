// What the score server keeps between runs: accounts, login tokens (as hashes) and scores.
// The server talks to this interface only, so that another engine can take SQLite's place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelar::server {

// Any failure of the engine (disk full, corrupt file, locked too long). The server answers 500.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string password_hash;  // an Argon2id string as libsodium writes it
};

struct StoredScore {
  std::int64_t id = 0;  // order of arrival; breaks ties between equal dates
  std::int64_t points = 0;
  std::int64_t hit = 0;
  std::int64_t time_ns = 0;
  std::string name;
  std::string version;
  std::int64_t date_us = 0;  // microseconds since the Unix epoch, set by the server
  std::int64_t user_id = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Adds an account; false when the name is taken and `replace` is false. With `replace` an
  // existing account gets the new hash and loses its tokens.
  virtual bool PutUser(const std::string& name, const std::string& password_hash, bool replace) = 0;
  virtual std::optional<User> FindUser(const std::string& name) = 0;

  // Tokens are kept only as hashes; `now_us` lets expired ones be dropped as new ones arrive.
  virtual void AddToken(std::int64_t user_id, const std::string& token_hash, std::int64_t expires_us,
                        std::int64_t now_us) = 0;
  // The account that holds a token that is still valid at `now_us`.
  virtual std::optional<std::int64_t> FindToken(const std::string& token_hash, std::int64_t now_us) = 0;

  // Stores a score durably before returning; fills in its id.
  virtual void AddScore(StoredScore& score) = 0;
  // The best `limit` scores of a version: points descending, then earlier date, then arrival.
  virtual std::vector<StoredScore> TopScores(const std::string& version, int limit) = 0;
  // Drops every score of a version but the best `keep`, in the order of TopScores (the game's
  // local list, which never shows more).
  virtual void TrimScores(const std::string& version, int keep) = 0;
  virtual std::vector<std::string> Versions() = 0;
};

// Opens (creating if needed) an SQLite database in WAL mode. Throws StorageError.
std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path);

}  // namespace quelar::server
