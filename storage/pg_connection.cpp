/*
 * Opens PostgreSQL connections through libpq, shares them among threads and sorts failures into
 * passing and lasting ones. Pool::Take reserves a slot under the lock and connects outside it when
 * the slot has no current connection; Give hands the slot back. Connection::Run prepares a
 * statement on first use and passes each result through Check, which returns it or throws. Every
 * attempt to connect is also reported to Reachability, which tells its listener only of changes.
 */
#include "storage/pg_connection.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "storage/pg_uri.h"

namespace quelar::storage::pg {

// Decides between StorageUnavailable and StorageError. By SQLSTATE class, 08 is a connection
// failure, 53 a lack of resources, 57P a server shutting down or starting, and 40 a rollback such
// as a deadlock. A unique violation, 23505, does not pass.
bool Passes(const char* sqlstate) {
  if (!sqlstate) return true;  // no state: the connection itself failed
  std::string s = sqlstate;
  // 57014 is a statement cancelled by its time-out: a lock held elsewhere, which passes.
  return s.rfind("08", 0) == 0 || s.rfind("53", 0) == 0 || s.rfind("57P", 0) == 0 || s.rfind("40", 0) == 0 ||
         s == "57014";
}

// Runs of blanks become one and the ends are trimmed: "a \n\tb\n" gives "a b".
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool space = c == '\n' || c == '\t' || c == ' ';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Connector::Connector(const PostgresOptions& o) : uri_(o.uri), password_(o.password) {
  // libpq looks for its default root certificate in the account's home from the password
  // database, not in $HOME; so does this check.
  std::string home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // The entry's strings live in buf, so the path is copied out. If the lookup fails, home stays
  // empty.
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  TlsPolicy tls = DecideTls(uri_, home);
  if (!tls.problem.empty()) throw StorageError(tls.problem);
  sslmode_ = tls.sslmode;
}

PGconn* Connector::Open(std::string* error) const {
  std::vector<const char*> keys = {"connect_timeout",  "tcp_user_timeout", "keepalives_idle", "keepalives_interval",
                                   "keepalives_count", "application_name", "options"};
  // Matched to the keys by position. connect_timeout counts seconds, the TCP and statement
  // time-outs milliseconds: 3 s to connect, 5 s for a statement.
  std::vector<const char*> values = {"3", "5000", "10", "5", "3", "quelar-scored", "-c statement_timeout=5000"};
  if (!password_.empty()) {
    keys.push_back("password");
    values.push_back(password_.c_str());
  }
  // A server across the network is reached over verified TLS unless the URI says otherwise.
  if (!sslmode_.empty()) {
    keys.push_back("sslmode");
    values.push_back(sslmode_.c_str());
  }
  // Expanded in place: what the URI names overrides the defaults before it.
  keys.push_back("dbname");
  values.push_back(uri_.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 1 makes libpq expand dbname as a connection string.
  PGconn* c = PQconnectdbParams(keys.data(), values.data(), 1);
  if (!c) {
    *error = "postgresql: out of memory";
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    *error = "postgresql: " + OneLine(PQerrorMessage(c));
    // A failed connection must be freed too, and only after its message has been copied, since the
    // message belongs to it.
    PQfinish(c);
    return nullptr;
  }
  // The server's notices ("terminating connection", "already exists, skipping") are not ours to
  // print; what matters reaches the log as an error or a change of state.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  return c;
}

Result Connection::Run(const char* sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : params) {
    values.push_back(p.value.c_str());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  // The name comes from the text's address, so each statement needs one fixed address with
  // unchanging text, as a literal has.
  std::string name = "q" + std::to_string(reinterpret_cast<std::uintptr_t>(sql));
  if (!prepared_->count(sql)) {
    Check(Result(PQprepare(c_, name.c_str(), sql, static_cast<int>(params.size()), nullptr)));
    // Noted only after success, so a failed prepare is tried again.
    prepared_->insert(sql);
  }
  return Check(Result(PQexecPrepared(c_, name.c_str(), static_cast<int>(params.size()), values.data(), lengths.data(),
                                     formats.data(), 0)));
}

Result Connection::Check(Result r) {
  // libpq can answer with no result at all, which counts as a fatal error.
  ExecStatusType st = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
  const char* state = r.get() ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  const char* constraint = r.get() ? PQresultErrorField(r.get(), PG_DIAG_CONSTRAINT_NAME) : nullptr;
  ErrorCode code;
  code.sqlstate = state ? state : "";
  code.constraint = constraint ? constraint : "";
  std::string msg = "postgresql: " + OneLine(r.get() ? PQresultErrorMessage(r.get()) : PQerrorMessage(c_));
  // A lost connection outranks the SQLSTATE: whatever the statement's error, the connection is
  // marked broken.
  if (PQstatus(c_) != CONNECTION_OK) {
    broken_ = true;
    throw StorageUnavailable(msg, code);
  }
  if (Passes(state)) throw StorageUnavailable(msg, code);
  throw StorageError(msg, code);
}

Pool::Slot* Pool::Take() {
  Slot* slot = nullptr;
  {
    std::unique_lock lock(mu_);
    auto free = [&] {
      for (auto& s : slots_)
        if (!s.busy) return &s;
      return static_cast<Slot*>(nullptr);
    };
    if (!free_cv_.wait_for(lock, kPoolWait, [&] { return free() != nullptr; }))
      throw StorageUnavailable("postgresql: every connection of the pool is busy");
    slot = free();
    // Marked busy before the lock is released, so no other thread takes the slot while this one
    // connects.
    slot->busy = true;
  }
  std::uint64_t gen = generation_.load();
  // A slot from another generation is connected anew even if its connection still works.
  if (slot->conn && slot->generation == gen) return slot;
  try {
    Connect(slot, gen);
  } catch (...) {
    // Not given back as broken: when Connect throws, it has already left conn null.
    Give(slot, false);
    throw;
  }
  return slot;
}

void Pool::Connect(Slot* slot, std::uint64_t gen) {
  if (slot->conn) PQfinish(slot->conn);
  slot->conn = nullptr;
  // Prepared statements end with their connection; an old entry would make Run skip a prepare the
  // new one needs.
  slot->prepared.clear();
  {
    std::lock_guard lock(mu_);
    if (failing_) {
      auto now = Clock::now();
      if (now < next_try_) throw StorageUnavailable("postgresql: no connection, the next try is in a moment");
      // This thread makes the try; the others fail fast until the pause is over.
      next_try_ = now + back_off_;
    }
  }
  std::string error;
  const auto tried = Clock::now();
  // Opened without the lock, since it can block for seconds while others take and return slots.
  PGconn* c = connector_.Open(&error);
  {
    std::lock_guard lock(mu_);
    if (!c) {
      // Only a repeated failure doubles the pause: b, then 2b, then 4b, up to kMaxBackOff.
      if (failing_) back_off_ = std::min<Clock::duration>(back_off_ * 2, kMaxBackOff);
      failing_ = true;
      next_try_ = std::max(next_try_, Clock::now() + back_off_);
    } else {
      failing_ = false;
      back_off_ = kFirstBackOff;
    }
  }
  if (!c) {
    reach_.Report(false, error, tried);
    throw StorageUnavailable(error);
  }
  reach_.Report(true, "", tried);
  slot->conn = c;
  // The generation read before connecting: if it moved on meanwhile, the next Take connects again.
  slot->generation = gen;
}

void Pool::Give(Slot* slot, bool broken) {
  if (broken) {
    PQfinish(slot->conn);
    slot->conn = nullptr;
    slot->prepared.clear();
  }
  {
    std::lock_guard lock(mu_);
    // Cleared last, after the connection is tidied, because a free slot may be taken at once.
    slot->busy = false;
  }
  free_cv_.notify_one();
}

void Reachability::Report(bool reachable, const std::string& why, Clock::time_point tried) {
  std::lock_guard lock(mu_);
  if (reachable) {
    if (tried < last_failure_) return;
    last_success_ = Clock::now();
  } else {
    // Drops stale news: a try begun at 10 s that fails at 13 s says nothing against a success
    // reported at 12 s.
    if (tried < last_success_) return;
    last_failure_ = std::max(last_failure_, tried);
  }
  if (reachable == reachable_) return;
  reachable_ = reachable;
  // Called with the lock held, which keeps changes in order; a slow listener holds up other
  // reports.
  if (listener_) listener_(reachable, why);
}

}  // namespace quelar::storage::pg
