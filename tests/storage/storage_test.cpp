// The storage rules, the same cases run against both engines: an SQLite file and a PostgreSQL
// database on a server the test starts itself.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "server/pg_server.h"
#include "storage/pg_storage.h"
#include "storage/pg_uri.h"
#include "storage/storage.h"

namespace quelar::storage {
namespace {

using server::testing::PostgresServer;
using server::testing::TempDir;

class SqliteEngine {
 public:
  std::unique_ptr<Storage> Open() { return OpenSqliteStorage(path_); }
  // Runs SQL on the database behind the storage's back.
  void Exec(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }

 private:
  TempDir dir_;
  std::string path_ = dir_.path + "/s.db";
};

// One server for the whole test program, a fresh database for each test.
class PostgresEngine {
 public:
  PostgresEngine() {
    static int counter = 0;
    name_ = "storage_" + std::to_string(++counter);
    uri_ = Server().CreateDatabase(name_);
  }
  std::unique_ptr<Storage> Open() {
    PostgresOptions o;
    o.uri = uri_;
    o.password = PostgresServer::kPassword;
    o.connections = 2;
    return OpenPostgresStorage(o);
  }
  void Exec(const std::string& sql) { EXPECT_TRUE(Server().Admin(sql, name_)) << sql; }

 private:
  static PostgresServer& Server() {
    static PostgresServer server;
    static bool started = [] {
      std::string error;
      bool ok = server.Start(&error);
      if (!ok) ADD_FAILURE() << error;
      return ok;
    }();
    (void)started;
    return server;
  }
  std::string name_, uri_;
};

template <typename Engine>
class StorageRules : public ::testing::Test {
 protected:
  Engine engine;
};

using Engines = ::testing::Types<SqliteEngine, PostgresEngine>;
class EngineNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, SqliteEngine> ? "Sqlite" : "Postgres";
  }
};
TYPED_TEST_SUITE(StorageRules, Engines, EngineNames);

StoredScore Make(std::int64_t user, std::int64_t points, std::int64_t date_us, const std::string& version = "alpha2") {
  return StoredScore{0, points, 3, 7, "p" + std::to_string(points), version, date_us, user};
}

TYPED_TEST(StorageRules, AccountsTokensAndScoresInOrderSurviveReopening) {
  {
    auto s = this->engine.Open();
    ASSERT_TRUE(s->PutUser("player0001", "$argon2id$fake", false));
    EXPECT_FALSE(s->PutUser("player0001", "$argon2id$other", false));
    auto u = s->FindUser("player0001");
    ASSERT_TRUE(u);
    EXPECT_FALSE(s->FindUser("player0002"));
    // Token hashes are raw bytes: a NUL and high bytes must come back as they went in.
    const std::string hash = std::string("\0\xff", 2) + std::string(30, 'h');
    s->AddToken(u->id, hash, /*expires*/ 1000, /*ends*/ 5000, /*now*/ 0, /*max_live*/ 8);
    EXPECT_EQ(s->FindToken(hash, 999), u->id);
    EXPECT_FALSE(s->FindToken(hash, 1000));
    EXPECT_FALSE(s->FindToken(std::string(32, 'h'), 0));
    // Replacing the password drops the account's tokens.
    ASSERT_TRUE(s->PutUser("player0001", "$argon2id$new", true));
    EXPECT_FALSE(s->FindToken(hash, 0));
    EXPECT_EQ(s->FindUser("player0001")->password_hash, "$argon2id$new");

    for (auto sc : {Make(u->id, 10, 5), Make(u->id, 30, 9), Make(u->id, 10, 2), Make(u->id, 99, 1, "beta")}) {
      s->AddScore(sc);
      EXPECT_GT(sc.id, 0);
    }
    StoredScore odd = Make(u->id, 5, 1);
    odd.name = "O'Neil \"; DROP TABLE scores; --\xE2\x82\xAC";
    s->AddScore(odd);
  }
  auto s = this->engine.Open();
  auto top = s->TopScores("alpha2", 10);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_EQ(top[0].points, 30);
  EXPECT_EQ(top[1].date_us, 2) << "equal points: the earlier date first";
  EXPECT_EQ(top[2].date_us, 5);
  EXPECT_EQ(top[3].name, "O'Neil \"; DROP TABLE scores; --\xE2\x82\xAC");
  EXPECT_EQ(top[0].hit, 3);
  EXPECT_EQ(top[0].time_ns, 7);
  EXPECT_EQ(s->TopScores("alpha2", 1).size(), 1u);
  EXPECT_EQ(s->Versions().size(), 2u);
}

TYPED_TEST(StorageRules, ANameIsOneAccountInAnyCaseAndAnInviteMakesAsManyAsItsUses) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("Ace", "h1", false));
  EXPECT_FALSE(s->PutUser("ACE", "h2", false));
  EXPECT_EQ(s->FindUser("aCE")->name, "Ace");
  ASSERT_TRUE(s->PutUser("ace", "h3", true)) << "--replace sets the password of the account in any case";
  EXPECT_EQ(s->FindUser("Ace")->password_hash, "h3");
  EXPECT_EQ(s->Register("ACE", "h", "", 5).result, Registration::kNameTaken);

  s->AddInvite("once", 1, /*expires*/ 1000, /*now*/ 0);
  s->AddInvite("later", 5, 100, 0);
  auto made = s->Register("Bee", "h", "once", 10);
  ASSERT_EQ(made.result, Registration::kMade);
  EXPECT_EQ(s->FindUser("bee")->id, made.user_id);
  EXPECT_EQ(s->Register("Cee", "h", "once", 20).result, Registration::kInviteUsedUp);
  EXPECT_EQ(s->Register("Cee", "h", "nope", 20).result, Registration::kBadInvite);
  EXPECT_EQ(s->Register("Cee", "h", "later", 100).result, Registration::kBadInvite) << "expired";
  EXPECT_FALSE(s->FindUser("Cee")) << "a refusal writes nothing";
  EXPECT_TRUE(s->RevokeInvite("later", 30));
  EXPECT_FALSE(s->RevokeInvite("later", 31));
  EXPECT_EQ(s->Register("Cee", "h", "later", 40).result, Registration::kBadInvite) << "revoked";
  EXPECT_EQ(s->Register("Dee", "h", "", 50).result, Registration::kMade);

  auto invites = s->Invites();
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[0].code, "once");
  EXPECT_EQ(invites[0].used, 1);
  EXPECT_FALSE(invites[0].revoked);
  EXPECT_EQ(invites[1].used, 0);
  EXPECT_TRUE(invites[1].revoked);
  std::vector<std::string> audit;
  for (const auto& e : s->AuditAfter(0, 100)) audit.push_back(e.action + "|" + e.target + "|" + e.reason);
  EXPECT_EQ(audit, (std::vector<std::string>{"invite|invite 1|uses 1", "invite|invite 2|uses 5",
                                             "register|Bee|invite 1", "revoke-invite|invite 2|", "register|Dee|open"}));
  EXPECT_EQ(s->LastAuditId(), 0) << "accounts and invites change no list, so no server rebuilds one";
}

// The database as it was before names were compared without case: the last three steps taken
// back, and two accounts whose names differ in case only.
TYPED_TEST(StorageRules, AccountsFromBeforeThatDifferInCaseOnlyKeepWorking) {
  std::int64_t ann = 0;
  {
    auto before = this->engine.Open();
    ASSERT_TRUE(before->PutUser("Ann", "ha", false));
    ann = before->FindUser("Ann")->id;
    before->AddToken(ann, "old", 5000, 99999, 0, 8);
  }
  for (const char* sql :
       {"ALTER TABLE scores DROP COLUMN proof_held_until_us", "UPDATE schema_version SET version = version - 1",
        "DROP TABLE run_tickets", "ALTER TABLE scores DROP COLUMN proof", "ALTER TABLE scores DROP COLUMN replay",
        "ALTER TABLE scores DROP COLUMN run_seed", "ALTER TABLE scores DROP COLUMN run_us",
        "UPDATE schema_version SET version = version - 1", "DROP INDEX users_folded_once", "DROP INDEX users_folded",
        "DROP INDEX audit_action", "ALTER TABLE users DROP COLUMN folded", "ALTER TABLE users DROP COLUMN twin",
        "ALTER TABLE tokens DROP COLUMN ends_us", "DROP TABLE invites",
        "UPDATE schema_version SET version = version - 1",
        "INSERT INTO users(name, password_hash) VALUES('Bob', 'hB'), ('bob', 'hb'), ('Eve', 'he')"})
    this->engine.Exec(sql);
  auto s = this->engine.Open();
  EXPECT_EQ(s->FindUser("Bob")->password_hash, "hB");
  EXPECT_EQ(s->FindUser("bob")->password_hash, "hb");
  EXPECT_EQ(s->FindUser("BOB")->name, "Bob") << "another spelling finds the older";
  EXPECT_EQ(s->FindUser("EVE")->name, "Eve");
  EXPECT_FALSE(s->PutUser("BOB", "h", false));
  EXPECT_EQ(s->Register("bOB", "h", "", 1).result, Registration::kNameTaken);
  EXPECT_EQ(s->Register("eve", "h", "", 1).result, Registration::kNameTaken);
  EXPECT_EQ(s->FindToken("old", 4999), ann);
  auto t = s->RefreshToken("old", "new", 3000, 1000);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ends_us, 5000) << "a token from before ends when it expired, refreshed or not";
}

TYPED_TEST(StorageRules, ATokenEndsNinetyDaysAfterItsLastRefreshAndAYearAfterItsSignIn) {
  constexpr std::int64_t kDay = 86'400'000'000LL;
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("Ace", "h", false));
  const std::int64_t ace = s->FindUser("Ace")->id;
  s->AddToken(ace, "t0", 90 * kDay, 365 * kDay, 0, 8);
  EXPECT_FALSE(s->RefreshToken("t0", "x", 90 * kDay, 90 * kDay)) << "90 days without a refresh";
  std::string last = "t0";
  for (int i = 1; i <= 4; ++i) {  // a refresh every 80 days
    const std::string next = "t" + std::to_string(i);
    auto t = s->RefreshToken(last, next, i * 80 * kDay, 90 * kDay);
    ASSERT_TRUE(t) << i;
    EXPECT_EQ(t->user_id, ace);
    EXPECT_EQ(t->ends_us, 365 * kDay);
    EXPECT_FALSE(s->FindToken(last, i * 80 * kDay)) << "the old token ends";
    EXPECT_FALSE(s->RefreshToken(last, "again", i * 80 * kDay, 90 * kDay));
    last = next;
  }
  EXPECT_EQ(s->FindToken(last, 365 * kDay - 1), ace);
  EXPECT_FALSE(s->FindToken(last, 365 * kDay)) << "a year after the sign-in, whatever its refreshes";
  EXPECT_FALSE(s->RefreshToken(last, "t5", 365 * kDay, 90 * kDay));

  s->AddToken(ace, "u0", 90 * kDay, 365 * kDay, 0, 8);
  EXPECT_TRUE(s->DropToken("u0"));
  EXPECT_FALSE(s->DropToken("u0"));
  EXPECT_FALSE(s->FindToken("u0", 1));
  s->AddToken(ace, "v0", 90 * kDay, 365 * kDay, 0, 8);
  ASSERT_TRUE(s->SetUserDisabled("Ace", true, "test", 1));
  s->AddToken(ace, "v1", 90 * kDay, 365 * kDay, 2, 8);
  EXPECT_FALSE(s->RefreshToken("v1", "v2", 3, 90 * kDay)) << "a disabled account refreshes nothing";
}

// A run ticket serves its own account once, while it lasts; a score keeps its replay and the
// state of its proof, and a list of proven scores shows only those.
TYPED_TEST(StorageRules, ATicketIsTakenOnceAndAScoreKeepsItsReplayAndProof) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("ace", "h", false));
  ASSERT_TRUE(s->PutUser("bob", "h", false));
  const std::int64_t ace = s->FindUser("ace")->id, bob = s->FindUser("bob")->id;
  const std::int64_t seed = -2;  // the bits of 2^64 - 2
  s->AddTicket(ace, "t-old", 1, 100, 0);
  s->AddTicket(ace, "t-1", seed, 1000, 0);
  // A score naming a ticket; those refused go to a version of their own, out of the lists below.
  auto store = [&](std::int64_t user, const std::string& ticket, std::int64_t expired_us,
                   const std::string& version = "beta") {
    StoredScore run{0, 300, 0, 3'000'000'000, "R", version, 11, user, kUnproven, "AAEC"};
    run.ticket = ticket;
    run.ticket_expired_us = expired_us;
    s->AddScore(run);
    return run;
  };
  EXPECT_EQ(store(bob, "t-1", 0).proof, kRefused) << "another account's ticket";
  EXPECT_EQ(store(ace, "t-old", 500).proof, kRefused) << "an expired ticket";
  StoredScore run = store(ace, "t-1", 500, "alpha2");
  EXPECT_EQ(run.proof, kAwaitingProof);
  EXPECT_EQ(run.run_seed, seed);
  EXPECT_EQ(run.run_us, 1000);
  EXPECT_EQ(store(ace, "t-1", 500).proof, kRefused) << "a used ticket";
  s->AddTicket(ace, "t-2", 5, 2000, 1500);
  EXPECT_EQ(store(ace, "t-old", 0).proof, kRefused) << "dropped when a newer ticket was kept";

  StoredScore plain{0, 500, 1, 4'000'000'000, "P", "alpha2", 10, ace};
  s->AddScore(plain);
  auto back = s->RunOf(run.id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->listable);
  EXPECT_EQ(back->score.replay, "AAEC");
  EXPECT_EQ(back->score.run_seed, seed);
  EXPECT_EQ(back->score.run_us, 1000);
  EXPECT_EQ(back->score.proof, kAwaitingProof);
  EXPECT_EQ(back->score.name, "R");
  EXPECT_EQ(s->AwaitingProof("alpha2", 10), std::vector<std::int64_t>{run.id});
  EXPECT_TRUE(s->TopScores("alpha2", 10, true).empty());

  // Servers that share the database take turns: a hold stands until it runs out.
  EXPECT_FALSE(s->ClaimProof(plain.id, 900, 100)) << "a score without a replay waits for no proof";
  EXPECT_TRUE(s->ClaimProof(run.id, 900, 100));
  EXPECT_FALSE(s->ClaimProof(run.id, 1900, 899)) << "held by another until 900";
  EXPECT_TRUE(s->ClaimProof(run.id, 1900, 900)) << "the hold ran out";
  EXPECT_EQ(s->AwaitingProof("alpha2", 10), std::vector<std::int64_t>{run.id}) << "a held score still waits";

  s->SetProof(run.id, kProven);
  EXPECT_FALSE(s->ClaimProof(run.id, 5000, 4000)) << "a proven score waits no more";
  EXPECT_TRUE(s->AwaitingProof("alpha2", 10).empty());
  auto proven = s->TopScores("alpha2", 10, true);
  ASSERT_EQ(proven.size(), 1u);
  EXPECT_EQ(proven[0].id, run.id);
  EXPECT_EQ(proven[0].proof, kProven);
  EXPECT_EQ(s->TopScores("alpha2", 10).size(), 2u);
  ASSERT_TRUE(s->SetScoreHidden(run.id, true, "test", 20));
  EXPECT_FALSE(s->RunOf(run.id)->listable);
  EXPECT_TRUE(s->TopScores("alpha2", 10, true).empty());
}

// The ticket is taken before the score is inserted, in one transaction: when the insert fails (here
// the database refuses 13 points), the ticket stays for the client's retry.
TYPED_TEST(StorageRules, AScoreThatFailsToBeStoredLeavesItsTicketForTheRetry) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("ace", "h", false));
  const std::int64_t ace = s->FindUser("ace")->id;
  s->AddTicket(ace, "t-1", 77, 1000, 0);
  if constexpr (std::is_same_v<TypeParam, SqliteEngine>)
    this->engine.Exec(
        "CREATE TRIGGER unlucky BEFORE INSERT ON scores WHEN NEW.points = 13 "
        "BEGIN SELECT RAISE(ABORT, 'unlucky'); END");
  else
    this->engine.Exec("ALTER TABLE scores ADD CONSTRAINT unlucky CHECK (points <> 13)");
  auto naming = [&](std::int64_t points) {
    StoredScore score = Make(ace, points, 10);
    score.replay = "AAEC";
    score.ticket = "t-1";
    score.ticket_expired_us = 500;
    return score;
  };
  StoredScore failed = naming(13);
  EXPECT_THROW(s->AddScore(failed), StorageError);
  StoredScore failed_once = naming(13);
  EXPECT_THROW(s->AddScoreOnce(failed_once, {"k1", "hash-1", 0}, {201, "stored\n"}), StorageError);

  StoredScore retried = naming(12);
  EXPECT_FALSE(s->AddScoreOnce(retried, {"k1", "hash-1", 0}, {201, "stored\n"}));
  EXPECT_EQ(retried.proof, kAwaitingProof);
  auto back = s->RunOf(retried.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->score.proof, kAwaitingProof);
  EXPECT_EQ(back->score.run_seed, 77);
  EXPECT_EQ(back->score.run_us, 1000);
  EXPECT_EQ(s->TopScores("alpha2", 10).size(), 1u) << "the failed inserts left no score";
}

TYPED_TEST(StorageRules, ModerationHidesAndDisablesWithAnAuditRowAndDeletesNothing) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("cheater", "$argon2id$c", false));
  ASSERT_TRUE(s->PutUser("honest", "$argon2id$h", false));
  auto c = s->FindUser("cheater")->id, h = s->FindUser("honest")->id;
  StoredScore fake = Make(c, 900, 1), second = Make(h, 500, 2), third = Make(h, 300, 3), other = Make(c, 100, 4);
  for (auto* sc : {&fake, &second, &third, &other}) s->AddScore(*sc);
  s->AddToken(c, "tok", 1'000'000, 1'000'000, 1, 8);
  EXPECT_EQ(s->LastAuditId(), 0);

  auto points = [&] {
    std::vector<std::int64_t> p;
    for (const auto& t : s->TopScores("alpha2", 10)) p.push_back(t.points);
    return p;
  };
  ASSERT_TRUE(s->SetScoreHidden(fake.id, true, "a million hits in 3 s", 10));
  EXPECT_EQ(points(), (std::vector<std::int64_t>{500, 300, 100})) << "the next one moves up";
  EXPECT_FALSE(s->SetScoreHidden(fake.id + 1000, true, "no such score", 11));
  ASSERT_TRUE(s->SetUserDisabled("cheater", true, "cheats", 12));
  EXPECT_EQ(points(), (std::vector<std::int64_t>{500, 300}));
  EXPECT_FALSE(s->FindToken("tok", 2)) << "a disabled account's tokens end";
  EXPECT_TRUE(s->FindUser("cheater")->disabled);
  EXPECT_FALSE(s->FindUser("honest")->disabled);
  EXPECT_FALSE(s->SetUserDisabled("nobody", true, "", 13));

  // The operator's view still holds every row, with what is hidden marked.
  auto all = s->ListScores({}, 100);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].score.id, fake.id);
  EXPECT_TRUE(all[0].hidden);
  EXPECT_EQ(all[0].account, "cheater");
  EXPECT_EQ(s->ListScores({"", "", "honest"}, 100).size(), 2u);
  EXPECT_EQ(s->ListScores({"", fake.name, ""}, 100).size(), 1u);
  EXPECT_EQ(s->ListScores({"beta", "", ""}, 100).size(), 0u);

  ASSERT_TRUE(s->SetUserDisabled("cheater", false, "appeal", 14));
  ASSERT_TRUE(s->SetScoreHidden(fake.id, false, "appeal", 15));
  EXPECT_EQ(points(), (std::vector<std::int64_t>{900, 500, 300, 100}));

  auto audit = s->AuditAfter(0, 100);
  ASSERT_EQ(audit.size(), 4u) << "one row per change that happened";
  EXPECT_EQ(audit[0].action, "remove-score");
  EXPECT_EQ(audit[0].target, std::to_string(fake.id));
  EXPECT_EQ(audit[0].reason, "a million hits in 3 s");
  EXPECT_EQ(audit[0].at_us, 10);
  EXPECT_EQ(audit[1].action, "disable-user");
  EXPECT_EQ(audit[2].action, "enable-user");
  EXPECT_EQ(audit[3].action, "restore-score");
  EXPECT_EQ(s->LastAuditId(), audit[3].id);
  EXPECT_EQ(s->AuditAfter(audit[1].id, 100).size(), 2u);
}

TYPED_TEST(StorageRules, AnAccountKeepsItsNewestTokensOnly) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("a", "$argon2id$a", false));
  ASSERT_TRUE(s->PutUser("b", "$argon2id$b", false));
  auto a = s->FindUser("a")->id, b = s->FindUser("b")->id;
  s->AddToken(b, "b0", 1'000'000, 1'000'000, 1, 2);
  for (int i = 0; i < 4; ++i) s->AddToken(a, "a" + std::to_string(i), 1'000'000, 1'000'000, 10 + i, 2);
  EXPECT_FALSE(s->FindToken("a0", 100));
  EXPECT_FALSE(s->FindToken("a1", 100));
  EXPECT_EQ(s->FindToken("a2", 100), a);
  EXPECT_EQ(s->FindToken("a3", 100), a);
  EXPECT_EQ(s->FindToken("b0", 100), b) << "another account's tokens stay";
}

TYPED_TEST(StorageRules, AnAccountRemembersItsMostRecentlySeenPrefixesOnly) {
  {
    auto s = this->engine.Open();
    ASSERT_TRUE(s->PutUser("a", "$argon2id$a", false));
    ASSERT_TRUE(s->PutUser("b", "$argon2id$b", false));
    auto a = s->FindUser("a")->id, b = s->FindUser("b")->id;
    s->AddKnownPrefix(b, "198.51.100.1", 1, 3);
    s->AddKnownPrefix(a, "198.51.100.1", 10, 3);
    s->AddKnownPrefix(a, "2001:db8:1:2::/64", 11, 3);
    s->AddKnownPrefix(a, "203.0.113.9", 12, 3);
    // Seen again: it becomes the newest instead of taking a second row, so the oldest goes next.
    s->AddKnownPrefix(a, "198.51.100.1", 13, 3);
    s->AddKnownPrefix(a, "192.0.2.4", 14, 3);
    EXPECT_FALSE(s->IsKnownPrefix(a, "2001:db8:1:2::/64")) << "the least recently seen of four is dropped";
    for (const char* p : {"198.51.100.1", "203.0.113.9", "192.0.2.4"}) EXPECT_TRUE(s->IsKnownPrefix(a, p)) << p;
    EXPECT_FALSE(s->IsKnownPrefix(b, "203.0.113.9")) << "prefixes are per account";
    EXPECT_TRUE(s->IsKnownPrefix(b, "198.51.100.1")) << "another account's trimming leaves this one alone";
  }
  auto s = this->engine.Open();
  EXPECT_TRUE(s->IsKnownPrefix(s->FindUser("a")->id, "192.0.2.4")) << "kept across reopening";
}

TYPED_TEST(StorageRules, AnIdempotencyKeyStoresOnceWithinItsWindow) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("a", "$argon2id$a", false));
  ASSERT_TRUE(s->PutUser("b", "$argon2id$b", false));
  auto a = s->FindUser("a")->id, b = s->FindUser("b")->id;
  const RecordedAnswer stored{201, "stored\n"};
  auto first = Make(a, 10, 1000);
  EXPECT_FALSE(s->AddScoreOnce(first, {"k1", std::string("hash\0-1", 7), 0}, stored));
  EXPECT_GT(first.id, 0);
  auto retry = Make(a, 10, 2000);
  auto replay = s->AddScoreOnce(retry, {"k1", "hash-2", 500}, stored);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->answer.status, 201);
  EXPECT_EQ(replay->answer.body, "stored\n");
  EXPECT_EQ(replay->request_hash, std::string("hash\0-1", 7));
  EXPECT_EQ(s->TopScores("alpha2", 10).size(), 1u);
  auto other = Make(b, 10, 2000);
  EXPECT_FALSE(s->AddScoreOnce(other, {"k1", "hash-1", 500}, stored)) << "keys are per account";
  // Past its window the key is forgotten and the score is stored again.
  auto later = Make(a, 10, 3000);
  EXPECT_FALSE(s->AddScoreOnce(later, {"k1", "hash-1", 1001}, stored));
  EXPECT_EQ(s->TopScores("alpha2", 10).size(), 3u);
}

TYPED_TEST(StorageRules, KeepingTheBestTrimsOnlyItsOwnVersion) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("a", "!", false));
  auto a = s->FindUser("a")->id;
  auto beta = Make(a, 1, 1, "beta");
  s->AddScore(beta);
  for (int points : {50, 10, 40, 20, 30}) {
    auto sc = Make(a, points, points);
    s->AddScoreKeepingBest(sc, 3);
  }
  auto top = s->TopScores("alpha2", 10);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].points, 50);
  EXPECT_EQ(top[2].points, 30);
  EXPECT_EQ(s->TopScores("beta", 10).size(), 1u);
}

TYPED_TEST(StorageRules, ExportedScoresImportUnderTheirAccountsWithTheirDates) {
  auto s = this->engine.Open();
  ASSERT_TRUE(s->PutUser("known", "$argon2id$k", false));
  std::vector<ExportedScore> in = {
      {Make(0, 70, 123456789), "known"}, {Make(0, 80, 5), "newcomer"}, {Make(0, 60, 6, "beta"), "newcomer"}};
  s->ImportScores(in);
  EXPECT_EQ(s->FindUser("newcomer")->password_hash, kNoPasswordHash) << "made, and no password logs in";
  EXPECT_EQ(s->FindUser("known")->password_hash, "$argon2id$k") << "an existing account is left alone";
  auto page = s->ScoresAfter(0, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].account, "known");
  EXPECT_EQ(page[0].score.date_us, 123456789);
  EXPECT_EQ(page[0].score.points, 70);
  EXPECT_EQ(page[1].account, "newcomer");
  auto rest = s->ScoresAfter(page[1].score.id, 10);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].score.version, "beta");
  EXPECT_TRUE(s->ScoresAfter(rest[0].score.id, 10).empty());
}

TYPED_TEST(StorageRules, ASchemaFromANewerProgramIsNotTouched) {
  this->engine.Open().reset();
  this->engine.Exec("UPDATE schema_version SET version = 99");
  EXPECT_THROW(this->engine.Open(), StorageError);
  try {
    this->engine.Open();
  } catch (const StorageError& e) {
    EXPECT_TRUE(e.code().newer_schema) << e.what();
  }
}

// Callers tell failures apart by the engine's code, never by the wording of its message.
TYPED_TEST(StorageRules, AFailureCarriesTheEnginesOwnCode) {
  auto s = this->engine.Open();
  StoredScore orphan = Make(/*user*/ 4242, 10, 1);
  try {
    s->AddScore(orphan);
    ADD_FAILURE() << "a score of no account was stored";
  } catch (const StorageUnavailable& e) {
    ADD_FAILURE() << "a broken constraint is no passing failure: " << e.what();
  } catch (const StorageError& e) {
    EXPECT_FALSE(e.code().newer_schema);
    if constexpr (std::is_same_v<TypeParam, SqliteEngine>) {
      EXPECT_EQ(e.code().sqlite, SQLITE_CONSTRAINT_FOREIGNKEY) << e.what();
      EXPECT_EQ(e.code().sqlite_primary(), SQLITE_CONSTRAINT);
    } else {
      EXPECT_EQ(e.code().sqlstate, "23503") << e.what();  // foreign_key_violation
      EXPECT_EQ(e.code().constraint, "scores_user_id_fkey") << e.what();
    }
  }
}

TEST(SqliteStorage, AWriteHeldByAnotherProgramIsBusyAndPasses) {
  TempDir dir;
  std::string path = dir.path + "/s.db";
  auto s = OpenSqliteStorage(path);
  ASSERT_TRUE(s->PutUser("a", "!", false));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
  StoredScore sc = Make(1, 10, 1);
  try {
    s->AddScore(sc);
    ADD_FAILURE() << "stored while another program held the write";
  } catch (const StorageUnavailable& e) {
    EXPECT_EQ(e.code().sqlite_primary(), SQLITE_BUSY) << e.what();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_NO_THROW(s->AddScore(sc));
}

TEST(SqliteStorage, ADatabaseFromBeforeSchemaVersionsIsUpgradedInPlace) {
  TempDir dir;
  std::string path = dir.path + "/s.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // The schema and rows as the first server wrote them.
    const char* old = R"sql(
      CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL);
      CREATE TABLE tokens (hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                           expires_us INTEGER NOT NULL) WITHOUT ROWID;
      CREATE INDEX tokens_expiry ON tokens(expires_us);
      CREATE TABLE scores (id INTEGER PRIMARY KEY, points INTEGER NOT NULL, hit INTEGER NOT NULL,
                           time_ns INTEGER NOT NULL, name TEXT NOT NULL, version TEXT NOT NULL,
                           date_us INTEGER NOT NULL, user_id INTEGER NOT NULL REFERENCES users(id));
      CREATE INDEX scores_rank ON scores(version, points DESC, date_us, id);
      INSERT INTO users(name, password_hash) VALUES('a', '$argon2id$a');
      INSERT INTO tokens(hash, user_id, expires_us) VALUES(x'6f6c64', 1, 5000000);
      INSERT INTO scores(points, hit, time_ns, name, version, date_us, user_id) VALUES(42, 4, 20000000, 'O''Neil', 'alpha2', 7, 1);
    )sql";
    ASSERT_EQ(sqlite3_exec(raw, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  for (int open = 0; open < 2; ++open) {  // the second opening finds nothing left to do
    auto s = OpenSqliteStorage(path);
    EXPECT_EQ(s->FindToken("old", 100), 1) << "a token from before still logs in";
    auto top = s->TopScores("alpha2", 10);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, "O'Neil");
  }
  auto s = OpenSqliteStorage(path);
  for (int i = 0; i < 8; ++i) s->AddToken(1, "new" + std::to_string(i), 9'000'000, 9'000'000, 200 + i, 8);
  EXPECT_FALSE(s->FindToken("old", 100)) << "older than any new token, it goes first";
  StoredScore sc = Make(1, 10, 300);
  EXPECT_FALSE(s->AddScoreOnce(sc, {"k", "h", 0}, {201, "stored\n"}));
}

// Two servers that take the same key at once: the loser's INSERT of the key breaks the key's
// primary key, and a second round finds the winner's answer. A trigger raises the failure once (a
// sequence counts across the rolled-back round), with the code and constraint of each case and a
// message that names neither, so that only the code can decide.
TEST(PostgresStorage, OnlyALostRaceForTheKeyIsTriedAgain) {
  struct Case {
    const char* name;
    const char* errcode;
    const char* constraint;
    const char* message;
    bool stored;  // tried again, and stored on the second round
  };
  const Case cases[] = {
      {"the key taken meanwhile", "unique_violation", "idempotency_keys_pkey", "taken", true},
      {"another unique constraint", "unique_violation", "scores_pkey", "taken", false},
      {"another failure that names the key's constraint", "raise_exception", "idempotency_keys_pkey",
       "idempotency_keys_pkey", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostgresEngine engine;
    auto s = engine.Open();
    ASSERT_TRUE(s->PutUser("a", "$argon2id$a", false));
    auto a = s->FindUser("a")->id;
    engine.Exec("CREATE SEQUENCE race");
    engine.Exec(std::string("CREATE FUNCTION lose_once() RETURNS trigger AS $$ BEGIN "
                            "IF nextval('race') = 1 THEN RAISE EXCEPTION '") +
                c.message + "' USING ERRCODE = '" + c.errcode + "', CONSTRAINT = '" + c.constraint +
                "'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    engine.Exec("CREATE TRIGGER lose_once BEFORE INSERT ON idempotency_keys FOR EACH ROW EXECUTE FUNCTION lose_once()");
    auto sc = Make(a, 10, 1000);
    if (c.stored) {
      std::optional<Replay> replay;
      ASSERT_NO_THROW(replay = s->AddScoreOnce(sc, {"k1", "hash-1", 0}, {201, "stored\n"}));
      EXPECT_FALSE(replay);
      EXPECT_EQ(s->TopScores("alpha2", 10).size(), 1u);
    } else {
      try {
        s->AddScoreOnce(sc, {"k1", "hash-1", 0}, {201, "stored\n"});
        ADD_FAILURE() << "tried again";
      } catch (const StorageError& e) {
        EXPECT_EQ(e.code().constraint, c.constraint) << e.what();
      }
      EXPECT_TRUE(s->TopScores("alpha2", 10).empty()) << "nothing stored by the failed round";
    }
  }
}

TEST(PostgresUri, AServerAcrossTheNetworkIsVerifiedOverTlsUnlessTheUriSaysOtherwise) {
  for (const char* v : {"PGSSLMODE", "PGSSLROOTCERT", "PGHOST"}) ::unsetenv(v);
  TempDir bare, with_root;
  std::filesystem::create_directories(with_root.path + "/.postgresql");
  std::ofstream(with_root.path + "/.postgresql/root.crt") << "a CA\n";
  const std::string ca = with_root.path + "/.postgresql/root.crt";
  struct Case {
    std::string uri;
    bool has_root_in_home;
    std::string sslmode;  // what the connection adds
    bool refused;
  } cases[] = {
      {"postgresql://quelar@/scores", false, "", false},  // the Unix socket
      {"postgresql://quelar@localhost/scores", false, "", false},
      {"postgresql://quelar@127.0.0.1:5433/scores", false, "", false},
      {"postgresql://quelar@[::1]/scores", false, "", false},
      {"postgresql://quelar@/scores?host=/var/run/postgresql", false, "", false},
      {"postgresql://quelar@db.example.org/scores", false, "verify-full", true},
      {"postgresql://quelar@db.example.org/scores", true, "verify-full", false},
      {"postgresql://quelar@db.example.org/scores?sslrootcert=" + ca, false, "verify-full", false},
      {"postgresql://quelar@db.example.org/scores?sslrootcert=/no/such/ca.pem", true, "verify-full", true},
      {"postgresql://quelar@db.example.org/scores?sslrootcert=system", true, "verify-full", true},
      {"postgresql://quelar@db.example.org/scores?sslmode=require", false, "", false},
      {"postgresql://quelar@db.example.org/scores?sslmode=disable", false, "", false},
      {"postgresql://quelar@db.example.org/scores?sslmode=verify-ca", false, "", true},
      {"postgresql://quelar@127.0.0.1,db.example.org/scores", false, "verify-full", true},
  };
  for (const auto& c : cases) {
    TlsPolicy p = DecideTls(c.uri, c.has_root_in_home ? with_root.path : bare.path);
    EXPECT_EQ(p.sslmode, c.sslmode) << c.uri;
    EXPECT_EQ(!p.problem.empty(), c.refused) << c.uri << ": " << p.problem;
    if (c.refused) {
      EXPECT_NE(p.problem.find("sslrootcert=FILE"), std::string::npos) << p.problem;
      EXPECT_EQ(p.problem.find('\n'), std::string::npos) << "one line";
    }
  }
  // PGSSLMODE counts as the URI's own choice.
  ::setenv("PGSSLMODE", "require", 1);
  EXPECT_TRUE(DecideTls("postgresql://quelar@db.example.org/scores", bare.path).problem.empty());
  ::unsetenv("PGSSLMODE");
}

TEST(PostgresUri, APasswordInTheUriIsFoundAndNeverShown) {
  struct Case {
    const char* uri;
    bool has_password;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://quelar@db.example:5432/scores", false, "postgresql://quelar@db.example:5432/scores"},
      {"postgresql://quelar:s3cret@db.example:5432/scores", true, "postgresql://quelar@db.example:5432/scores"},
      {"postgres://quelar:s3cret@db.example/scores?sslmode=require", true, "postgres://quelar@db.example/scores"},
      {"postgresql://db.example/scores?password=s3cret", true, "postgresql://db.example/scores"},
      {"postgresql://db.example/scores?sslmode=require&password=s3cret", true, "postgresql://db.example/scores"},
      {"postgresql://db.example:5432/scores", false, "postgresql://db.example:5432/scores"},
      {"postgresql:///scores?host=/run/postgresql", false, "postgresql:///scores"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UriHasPassword(c.uri), c.has_password) << c.uri;
    EXPECT_EQ(RedactUri(c.uri), c.shown) << c.uri;
  }
  EXPECT_TRUE(IsPostgresUri("postgres://x/y"));
  EXPECT_FALSE(IsPostgresUri("/var/lib/quelar/postgresql://scores.db"));
}

}  // namespace
}  // namespace quelar::storage
