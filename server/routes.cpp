#include "routes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <sodium.h>

#include "auth.h"
#include "proof.h"
#include "validate.h"

namespace quelar::server {
namespace {

constexpr std::string_view kBase = "/api/v1";
// Networks remembered per account for logins while strangers guess at its name: a home, a phone,
// work and a few travels.
constexpr int kKnownPrefixesPerAccount = 16;
// A busy or full database usually clears within seconds (a checkpoint, an operator freeing space).
constexpr int kRetryAfterStorageSeconds = 5;
constexpr std::int64_t kIdempotencyWindowUs = 24LL * 3600 * 1'000'000;
// A ticket lasts the longest run and an hour more: the title fetches it before the game, and a
// player may sit at the title for a while.
constexpr std::int64_t kTicketGraceUs = 3600LL * 1'000'000;
// A replay must play again at ten times real time at least, and gets a second to start.
constexpr std::int64_t kProofSpeedup = 10;
constexpr std::int64_t kProofStartNs = 1'000'000'000;
// How long a server holds a proof it plays, beyond its CPU budget.
constexpr std::int64_t kProofHoldFactor = 3;
constexpr std::int64_t kProofHoldMarginUs = 60'000'000;
// A typical 3-minute game's record packs to well under 20 KB; this leaves room for a player who
// mashes every key all game long.
constexpr std::size_t kReplayBytesPerRunSecond = 256;
constexpr std::size_t kScoreFieldsBytes = 4 * 1024;
// Time to send the largest replay over a slow uplink (about 1 Mbit/s).
constexpr std::chrono::milliseconds kScoreBodyTimeout{60'000};

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

HttpResponse RetryLater(int status, std::string_view text, int seconds) {
  HttpResponse r = Text(status, text);
  r.headers.emplace_back("Retry-After", std::to_string(seconds));
  return r;
}

// Whether an If-None-Match value ("*", or tags separated by commas, weak or not) names `tag`.
bool NoneMatchNames(std::string_view header, std::string_view tag) {
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view one = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == "*" || one == tag) return true;
  }
  return false;
}

HttpResponse NoStore(HttpResponse r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// What tells one score from another, for an idempotency key that comes again. The version holds
// no '|' and the name comes last, so no two submissions share a text.
std::string SubmissionDigest(const ScoreSubmission& s) {
  return Sha256(std::to_string(s.points) + "|" + std::to_string(s.hit) + "|" + std::to_string(s.time_ns) + "|" +
                s.version + "|" + s.name);
}

// A login as it waits for a password check, with the budgets it took so that a correct password
// can give them back.
struct PendingLogin {
  LoginRequest login;
  std::string name_key;              // the name as the budgets count it: in any case, one name
  bool possible = false;             // a name that can exist; only those have budgets
  std::string client;                // ClientKey
  std::string network;               // NetworkKey, when it differs from the client's key
  std::optional<std::string> token;  // the hash of a Token header, which vouches for its account
  bool took_name = false;            // false: the name's budget was spent before this one
  bool took_pair = false;
};

// An account a player asked for, as it waits for the password pool.
struct PendingAccount {
  AccountRequest account;
  std::string client;   // ClientKey
  std::string network;  // NetworkKey: what the registration budget counts
};

// A submission as it waits for the storage pool: nothing in it points into the request.
struct PendingScore {
  std::string token_hash;
  std::string idempotency_key;  // empty when none was sent
  ScoreSubmission score;
};

bool ParseId(std::string_view text, std::int64_t* id) {
  if (text.empty() || text.size() > 18 || text[0] == '0') return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *id = v;
  return true;
}

}  // namespace

std::size_t ScoreBodyBytes(std::int64_t max_run_ns) {
  const auto seconds = static_cast<std::size_t>(max_run_ns / 1'000'000'000 + 1);
  // Base64 writes 4 bytes for 3.
  return kScoreFieldsBytes + (seconds * kReplayBytesPerRunSecond + 2) / 3 * 4;
}

FrontLimits WithRouteBodies(FrontLimits limits, std::int64_t max_run_ns) {
  limits.route_bodies.push_back(
      {"POST", std::string(kBase) + "/score", std::max(limits.max_body_bytes, ScoreBodyBytes(max_run_ns)),
       std::max(limits.request_timeout, std::chrono::duration_cast<std::chrono::milliseconds>(kScoreBodyTimeout)),
       false});
  limits.route_bodies.push_back({"POST", std::string(kBase) + "/run", 0, limits.request_timeout, true});
  return limits;
}

HttpResponse Text(int status, std::string_view text) {
  HttpResponse r;
  r.status = status;
  r.body = std::string(text) + "\n";
  return r;
}

PasswordHasher Argon2idHasher() { return {HashPassword, VerifyPassword}; }

struct Routes::Impl {
  Impl(const ServerConfig& c, storage::Storage& s, TopList& t, Log& l, PasswordHasher h, RouteRunners r)
      : config(c),
        storage(s),
        top(t),
        log(l),
        hasher(std::move(h)),
        runners(std::move(r)),
        login_by_address(config.login_per_minute),
        wrong_by_name(config.login_name_per_minute),
        wrong_by_name_and_client(config.login_name_per_minute),
        wrong_by_network(config.login_network_per_minute),
        submits(config.submit_per_minute),
        tickets(config.run_per_minute),
        registrations(config.register_per_hour, std::chrono::hours(1)) {}

  void Handle(const HttpRequest& req, const Respond& respond) {
    try {
      Route(req, respond);
    } catch (const std::exception& e) {
      log.Line("error: " + Printable(e.what()));
      respond(Text(500, "internal error"));
    }
  }

  void Route(const HttpRequest& req, const Respond& respond) {
    std::string_view path = req.path();
    std::string_view method = req.method();
    if (path.substr(0, kBase.size()) == kBase) {
      path.remove_prefix(kBase.size());
      if (method == "GET" && path.starts_with("/score/")) {
        std::string_view version = path.substr(7);
        if (!version.empty() && version.find('/') == std::string_view::npos) return List(req, version, respond);
      } else if (method == "GET" && path.starts_with("/replay/")) {
        return ServeReplay(req, path.substr(8), respond);
      } else if (method == "POST" && path == "/run") {
        return NewRun(req, respond);
      } else if (method == "POST" && path == "/login") {
        return Login(req, respond);
      } else if (method == "POST" && path == "/score") {
        return Submit(req, respond);
      } else if (method == "POST" && path == "/account") {
        return Account(req, respond);
      } else if (method == "POST" && path == "/token/refresh") {
        return Refresh(req, respond);
      } else if (method == "DELETE" && path == "/token") {
        return SignOut(req, respond);
      }
    }
    respond(Text(404, "not found"));
  }

  void List(const HttpRequest& req, std::string_view version, const Respond& respond) {
    if (!IsAcceptableVersion(version)) return respond(Text(400, "bad version"));
    auto [json, listed_tag] = top.Listed(version);
    if (!json) return respond(Text(404, "unknown version"));
    HttpResponse r;
    const std::string& tag = *listed_tag;
    r.headers.emplace_back("ETag", tag);
    // A second is short enough that a new score shows at once to the eye, and long enough that a
    // cache in front takes most of a crowd's reloads.
    r.headers.emplace_back("Cache-Control", "public, max-age=1");
    for (std::string_view value : req.Headers("If-None-Match")) {
      if (NoneMatchNames(value, tag)) {
        r.status = 304;
        return respond(std::move(r));
      }
    }
    r.body = std::move(*json);
    r.content_type = "application/json";
    respond(std::move(r));
  }

  static HttpResponse TooManyLogins(int per_minute) {
    return RetryLater(429, "too many logins, try again later", 60 / per_minute + 1);
  }

  // Every attempt counts against the client's address; wrong passwords also count against the
  // name, the name from this address, and the address's /56. Those budgets are taken before the
  // check, so that a burst cannot overshoot them, and given back when the password was right.
  void Login(const HttpRequest& req, const Respond& respond) {
    PendingLogin p;
    p.client = ClientKey(req.client());
    if (!login_by_address.Allow(p.client)) return respond(NoStore(TooManyLogins(config.login_per_minute)));
    auto parsed = ParseLogin(req.body());
    if (!parsed.value) return respond(NoStore(Text(400, parsed.error)));
    p.login = std::move(*parsed.value);
    // Names that cannot exist are not counted, so that nobody can fill the table with them; they
    // are refused after the same password check as any other.
    p.possible = IsAcceptableUsername(p.login.username);
    p.name_key = storage::FoldName(p.login.username);
    std::string network = NetworkKey(req.client());
    if (network != p.client) {
      if (!wrong_by_network.Allow(network)) return respond(NoStore(TooManyLogins(config.login_network_per_minute)));
      p.network = network;
    }
    if (p.possible) {
      if (!wrong_by_name_and_client.Allow(PairKey(p))) {
        GiveBack(p);
        return respond(NoStore(TooManyLogins(config.login_name_per_minute)));
      }
      p.took_pair = true;
      p.took_name = wrong_by_name.Allow(p.name_key);
      auto tokens = req.Headers("Token");
      if (tokens.size() == 1 && LooksLikeToken(tokens[0])) p.token = TokenHash(tokens[0]);
    }
    auto shared = std::make_shared<PendingLogin>(std::move(p));
    bool queued = runners.password(
        [this, shared, respond] {
          HttpResponse r = Guard([&] { return CheckLogin(*shared); });
          // Only a wrong password (or a refusal before the check) spends the budgets.
          if (r.status != 401 && r.status != 429) GiveBack(*shared);
          respond(NoStore(std::move(r)));
        },
        network);
    if (!queued) {
      GiveBack(*shared);
      respond(NoStore(RetryLater(503, "busy, try again", 1)));
    }
  }

  static std::string PairKey(const PendingLogin& p) { return p.name_key + " " + p.client; }

  void GiveBack(const PendingLogin& p) {
    if (!p.network.empty()) wrong_by_network.Refund(p.network);
    if (p.took_pair) wrong_by_name_and_client.Refund(PairKey(p));
    if (p.took_name) wrong_by_name.Refund(p.name_key);
  }

  HttpResponse CheckLogin(const PendingLogin& p) {
    const LoginRequest& login = p.login;
    std::optional<storage::User> user;
    if (p.possible) user = storage.FindUser(login.username);
    std::int64_t now = NowMicros();
    // Strangers have spent the name's budget: the password is checked only for a network the
    // account signed in from, or for a caller that holds one of its tokens. Everyone else is
    // refused before the costly check, so that nobody can lock the owner out of their usual
    // network and a crowd of fresh addresses cannot go on guessing.
    if (p.possible && !p.took_name) {
      bool trusted = user && (storage.IsKnownPrefix(user->id, p.client) ||
                              (p.token && storage.FindToken(*p.token, now) == user->id));
      if (!trusted) return TooManyLogins(config.login_name_per_minute);
    }
    // Unknown names cost a full check too, so that timing does not tell which names exist.
    bool ok = hasher.verify(user ? user->password_hash : dummy_hash, login.password);
    if (!ok || !user) return Text(401, "wrong username or password");
    // Only the account's own password learns that it is disabled.
    if (user->disabled) return Text(403, "this account is disabled");
    storage.AddKnownPrefix(user->id, p.client, now, kKnownPrefixesPerAccount);
    return Issue(user->id, now, 200);
  }

  static std::int64_t Days(int days) { return static_cast<std::int64_t>(days) * 86'400'000'000LL; }

  // A new sign-in: a token that lasts token_days unless refreshed, and token_max_days at most.
  HttpResponse Issue(std::int64_t user_id, std::int64_t now, int status) {
    std::string token = NewToken();
    const std::int64_t ends = now + Days(config.token_max_days);
    storage.AddToken(user_id, TokenHash(token), std::min(now + Days(config.token_days), ends), ends, now,
                     config.max_tokens);
    HttpResponse r;
    r.status = status;
    r.body = std::move(token);
    return r;
  }

  // Registration is counted per network (an IPv4 address, an IPv6 /56): a household or a school
  // behind one address shares ten an hour, and a crowd of one customer's addresses cannot make
  // names by the thousand. Refusals that cost nothing (a bad name, a short password) are not
  // counted; a wrong invite is, so that codes cannot be guessed at speed.
  void Account(const HttpRequest& req, const Respond& respond) {
    if (config.registration == RegistrationMode::kClosed) return respond(NoStore(Text(403, "registration is closed")));
    auto parsed = ParseAccount(req.body());
    if (!parsed.value) return respond(NoStore(Text(400, parsed.error)));
    std::string why;
    if (!IsAcceptableNewAccount(parsed.value->login, &why)) return respond(NoStore(Text(400, why)));
    if (config.registration == RegistrationMode::kInvite) {
      if (parsed.value->invite.empty()) return respond(NoStore(Text(403, "an invite code is needed")));
      // Kept as the storage compares it; a code of dashes alone must not pass for no code at all.
      parsed.value->invite = NormalizeInvite(parsed.value->invite);
      if (parsed.value->invite.empty()) return respond(NoStore(Text(403, "this invite code is not valid")));
    } else {
      parsed.value->invite.clear();
    }
    auto p = std::make_shared<PendingAccount>(
        PendingAccount{std::move(*parsed.value), ClientKey(req.client()), NetworkKey(req.client())});
    if (!registrations.Allow(p->network)) {
      return respond(NoStore(RetryLater(429, "too many new accounts from this network, try again later",
                                        3600 / config.register_per_hour + 1)));
    }
    bool queued =
        runners.password([this, p, respond] { respond(NoStore(Guard([&] { return MakeAccount(*p); }))); }, p->network);
    if (!queued) {
      registrations.Refund(p->network);
      respond(NoStore(RetryLater(503, "busy, try again", 1)));
    }
  }

  HttpResponse MakeAccount(const PendingAccount& p) {
    const LoginRequest& login = p.account.login;
    // A taken name is told before the costly hash; Register decides for good.
    if (storage.FindUser(login.username)) return Text(409, "this name is taken");
    const std::string hash = hasher.hash(login.password);
    const std::int64_t now = NowMicros();
    auto made = storage.Register(login.username, hash, p.account.invite, now);
    switch (made.result) {
      case storage::Registration::kNameTaken:
        return Text(409, "this name is taken");
      case storage::Registration::kBadInvite:
        return Text(403, "this invite code is not valid");
      case storage::Registration::kInviteUsedUp:
        return Text(403, "this invite code is used up");
      case storage::Registration::kMade:
        break;
    }
    storage.AddKnownPrefix(made.user_id, p.client, now, kKnownPrefixesPerAccount);
    return Issue(made.user_id, now, 201);
  }

  // The hash of the one well-formed Token header, or the answer to a request without one.
  static std::optional<HttpResponse> TokenOf(const HttpRequest& req, std::string* hash) {
    auto tokens = req.Headers("Token");
    if (tokens.size() != 1) return Text(401, "missing token");
    if (!LooksLikeToken(tokens[0])) return Text(401, "invalid token");
    *hash = TokenHash(tokens[0]);
    return std::nullopt;
  }

  // A new token for a valid one, which ends; the sign-in still ends when it would have.
  void Refresh(const HttpRequest& req, const Respond& respond) {
    std::string old;
    if (auto refused = TokenOf(req, &old)) return respond(NoStore(std::move(*refused)));
    bool queued = runners.storage([this, old = std::move(old), respond] {
      respond(NoStore(Guard([&] {
        std::string token = NewToken();
        if (!storage.RefreshToken(old, TokenHash(token), NowMicros(), Days(config.token_days)))
          return Text(401, "invalid token");
        HttpResponse r;
        r.body = std::move(token);
        return r;
      })));
    });
    if (!queued) respond(NoStore(RetryLater(503, "busy, try again", 1)));
  }

  // Sign-out: the token ends. A token that had already ended is signed out just the same.
  void SignOut(const HttpRequest& req, const Respond& respond) {
    std::string hash;
    if (auto refused = TokenOf(req, &hash)) return respond(NoStore(std::move(*refused)));
    bool queued = runners.storage([this, hash = std::move(hash), respond] {
      respond(NoStore(Guard([&] {
        storage.DropToken(hash);
        HttpResponse r;
        r.status = 204;
        return r;
      })));
    });
    if (!queued) respond(NoStore(RetryLater(503, "busy, try again", 1)));
  }

  void Submit(const HttpRequest& req, const Respond& respond) {
    std::string token_hash;
    if (auto refused = TokenOf(req, &token_hash)) return respond(std::move(*refused));
    auto keys = req.Headers("Idempotency-Key");
    if (keys.size() > 1 || (keys.size() == 1 && !IsAcceptableIdempotencyKey(keys[0])))
      return respond(Text(400, "Idempotency-Key must be 16-64 hex digits"));
    auto parsed = ParseScore(req.body(), config.max_run_ns);
    if (!parsed.value) return respond(Text(400, parsed.error));
    if (!top.Has(parsed.value->version)) return respond(Text(404, "unknown version"));
    PendingScore pending{std::move(token_hash), keys.empty() ? std::string() : std::string(keys[0]),
                         std::move(*parsed.value)};
    bool queued = runners.storage(
        [this, pending = std::move(pending), respond] { respond(Guard([&] { return Store(pending); })); });
    if (!queued) respond(RetryLater(503, "busy, try again", 1));
  }

  HttpResponse Store(const PendingScore& p) {
    std::int64_t now = NowMicros();
    auto user_id = storage.FindToken(p.token_hash, now);
    if (!user_id) return Text(401, "invalid token");
    // Per account, not per token: logging in again must not buy a fresh budget.
    if (!submits.Allow(std::to_string(*user_id)))
      return RetryLater(429, "too many scores, try again later", 60 / config.submit_per_minute + 1);
    const ScoreSubmission& s = p.score;
    storage::StoredScore stored{0, s.points, s.hit, s.time_ns, s.name, s.version, now, *user_id};
    if (!s.ticket.empty()) {
      // The ticket is spent by the first score stored with it, proven or not; a second one is
      // refused without being played. Storage takes it with the score, so a failed store leaves it
      // for the retry.
      stored.replay = s.replay;
      stored.ticket = s.ticket;
      stored.ticket_expired_us = now - TicketLifeUs();
    }
    HttpResponse answer = Text(201, "stored");
    if (p.idempotency_key.empty()) {
      storage.AddScore(stored);
    } else {
      std::string digest = SubmissionDigest(s);
      auto replay = storage.AddScoreOnce(stored, {p.idempotency_key, digest, now - kIdempotencyWindowUs},
                                         {answer.status, answer.body});
      if (replay) {
        // The same key for another score is a client's mistake; answering "stored" would lose it.
        if (replay->request_hash != digest) return Text(422, "Idempotency-Key was used for another score");
        HttpResponse again;
        again.status = replay->answer.status;
        again.body = replay->answer.body;
        again.headers.emplace_back("Idempotent-Replayed", "true");
        return again;
      }
    }
    top.Insert(stored);
    if (stored.proof == storage::kRefused)
      log.Line("proof: score " + std::to_string(stored.id) + " refused: its ticket is unknown, used or expired");
    if (stored.proof == storage::kAwaitingProof && top.WouldRank(stored)) QueueProof(stored.id);
    return answer;
  }

  std::int64_t TicketLifeUs() const { return config.max_run_ns / 1000 + kTicketGraceUs; }

  // A ticket for the account's next game: a seed of the server's choosing, noted with the moment
  // it was handed out, so that a proof can tell which game was played on it and how long it took.
  void NewRun(const HttpRequest& req, const Respond& respond) {
    std::string token_hash;
    if (auto refused = TokenOf(req, &token_hash)) return respond(NoStore(std::move(*refused)));
    if (!req.body().empty()) return respond(NoStore(Text(400, "a run ticket is asked for without a body")));
    bool queued = runners.storage([this, token_hash = std::move(token_hash), respond] {
      respond(NoStore(Guard([&] {
        const std::int64_t now = NowMicros();
        auto user_id = storage.FindToken(token_hash, now);
        if (!user_id) return Text(401, "invalid token");
        if (!tickets.Allow(std::to_string(*user_id)))
          return RetryLater(429, "too many runs, try again later", 60 / config.run_per_minute + 1);
        std::uint64_t seed = 0;
        randombytes_buf(&seed, sizeof seed);
        std::string ticket = NewToken();
        storage.AddTicket(*user_id, ticket, static_cast<std::int64_t>(seed), now, now - TicketLifeUs());
        HttpResponse r;
        r.status = 201;
        r.content_type = "application/json";
        r.body = "{\"ticket\":\"" + ticket + "\",\"seed\":" + std::to_string(seed) + "}";
        return r;
      })));
    });
    if (!queued) respond(NoStore(RetryLater(503, "busy, try again", 1)));
  }

  // The replay of a proven score while a list shows it; a hidden one is not served.
  void ServeReplay(const HttpRequest& req, std::string_view id_text, const Respond& respond) {
    std::int64_t id = 0;
    if (!ParseId(id_text, &id) || !top.ListsProven(id)) return respond(Text(404, "no such replay"));
    const std::string tag = "\"replay-" + std::to_string(id) + "\"";
    for (std::string_view value : req.Headers("If-None-Match")) {
      if (NoneMatchNames(value, tag)) {
        HttpResponse r;
        r.status = 304;
        r.headers.emplace_back("ETag", tag);
        return respond(std::move(r));
      }
    }
    bool queued = runners.storage([this, id, tag, respond] {
      respond(Guard([&] {
        auto run = storage.RunOf(id);
        if (!run || !run->listable || run->score.proof != storage::kProven) return Text(404, "no such replay");
        auto bytes = DecodeBase64(run->score.replay);
        if (!bytes) return Text(404, "no such replay");
        HttpResponse r;
        r.content_type = "application/octet-stream";
        r.body.assign(bytes->begin(), bytes->end());
        // A proven replay never changes: the tag names it for good.
        r.headers.emplace_back("ETag", tag);
        r.headers.emplace_back("Cache-Control", "public, max-age=3600");
        return r;
      }));
    });
    if (!queued) respond(RetryLater(503, "busy, try again", 1));
  }

  // Queues a score's proof once; a full queue leaves it waiting for ProveWaiting.
  void QueueProof(std::int64_t id) {
    {
      std::lock_guard lock(proof_mu);
      if (!proving.insert(id).second) return;
    }
    if (!runners.proof([this, id] { Prove(id); })) {
      {
        std::lock_guard lock(proof_mu);
        proving.erase(id);
      }
      log.Line("proof: score " + std::to_string(id) + " waits: the proof queue is full");
    }
  }

  void ProveWaiting() {
    for (const auto& version : config.versions)
      for (std::int64_t id : storage.AwaitingProof(version, config.list_size)) QueueProof(id);
  }

  // The CPU time left of the account's hour, in nanoseconds.
  std::int64_t AccountCpuLeft(std::int64_t user_id) {
    std::lock_guard lock(proof_mu);
    auto now = std::chrono::steady_clock::now();
    auto& spent = proof_spent[user_id];
    if (now - spent.since > std::chrono::hours(1)) spent = {now, 0};
    return static_cast<std::int64_t>(config.proof_account_cpu_seconds) * 1'000'000'000 - spent.ns;
  }

  void Prove(std::int64_t id) {
    struct Done {
      Impl* self;
      std::int64_t id;
      ~Done() {
        std::lock_guard lock(self->proof_mu);
        self->proving.erase(id);
      }
    } done{this, id};
    try {
      auto run = storage.RunOf(id);
      if (!run || run->score.proof != storage::kAwaitingProof || !run->listable) return;
      storage::StoredScore& score = run->score;
      // Only a score that a list would show is worth the CPU time.
      if (!top.WouldRank(score)) return;
      const std::int64_t account_left = AccountCpuLeft(score.user_id);
      if (account_left <= 0) return;  // it waits for the account's next hour
      const std::int64_t budget_ns = std::min(score.time_ns / kProofSpeedup + kProofStartNs, account_left);
      // Servers that share the database play each replay once. The hold outlasts the CPU budget
      // in wall time on a busy machine; a server that dies while it plays leaves the score to the
      // others once the hold has run out.
      const std::int64_t now = NowMicros();
      if (!storage.ClaimProof(id, now + kProofHoldFactor * budget_ns / 1000 + kProofHoldMarginUs, now)) return;
      auto bytes = DecodeBase64(score.replay);
      ProofResult result{Verdict::kRefused, "the replay is not base64"};
      const std::int64_t cpu_start = ThreadCpuNanos();
      if (bytes) {
        ProofClaim claim{score.points, score.hit,    score.time_ns, static_cast<std::uint64_t>(score.run_seed),
                         score.run_us, score.date_us};
        result = server::Prove(*bytes, claim, budget_ns, &stopping);
      }
      const std::int64_t spent_ns = ThreadCpuNanos() - cpu_start;
      {
        std::lock_guard lock(proof_mu);
        proof_spent[score.user_id].ns += spent_ns;
      }
      switch (result.verdict) {
        case Verdict::kProven:
          score.proof = storage::kProven;
          break;
        case Verdict::kRefused:
          score.proof = storage::kRefused;
          break;
        case Verdict::kCannotVerify:
          score.proof = storage::kCannotVerify;
          break;
        case Verdict::kOverBudget:
          score.proof = storage::kUnproven;
          break;
        case Verdict::kStopped:
          return;
      }
      storage.SetProof(id, score.proof);
      top.Insert(score);
      log.Line("proof: score " + std::to_string(id) +
               (score.proof == storage::kProven ? std::string(" proven") : " not proven: " + Printable(result.why)) +
               " (" + std::to_string(spent_ns / 1'000'000) + " ms of CPU for " +
               std::to_string(score.time_ns / 1'000'000'000) + " s of play)");
    } catch (const std::exception& e) {
      log.Line("proof: score " + std::to_string(id) + " left waiting: " + Printable(e.what()));
    }
  }

  // Runs a step that waits on the storage; a passing fault becomes 503, any other 500.
  template <typename F>
  HttpResponse Guard(F&& step) {
    try {
      return step();
    } catch (const storage::StorageUnavailable& e) {
      // A database known to be away was logged when it went; each 503 is in the request lines.
      if (!storage_away.load()) log.Warn("storage", "storage unavailable, answering 503: " + Printable(e.what()));
      return RetryLater(503, "the score list is busy, try again", kRetryAfterStorageSeconds);
    } catch (const std::exception& e) {
      log.Line("error: " + Printable(e.what()));
      return Text(500, "internal error");
    }
  }

  const ServerConfig& config;
  storage::Storage& storage;
  TopList& top;
  Log& log;
  PasswordHasher hasher;
  RouteRunners runners;
  RateLimiter login_by_address;
  RateLimiter wrong_by_name;
  RateLimiter wrong_by_name_and_client;
  RateLimiter wrong_by_network;
  RateLimiter submits;
  RateLimiter tickets;        // per account
  RateLimiter registrations;  // per network, an hour's worth
  struct ProofSpent {
    std::chrono::steady_clock::time_point since;
    std::int64_t ns = 0;
  };
  std::atomic<bool> stopping{false};
  std::mutex proof_mu;
  std::unordered_set<std::int64_t> proving;                  // queued or running
  std::unordered_map<std::int64_t, ProofSpent> proof_spent;  // per account, this hour
  // What an unknown name's password is checked against, so that it costs what a known one does.
  std::string dummy_hash;
  std::atomic<bool> storage_away{false};
};

Routes::Routes(const ServerConfig& config, storage::Storage& storage, TopList& top, Log& log, PasswordHasher hasher,
               RouteRunners runners)
    : impl_(std::make_unique<Impl>(config, storage, top, log, std::move(hasher), std::move(runners))) {}

Routes::~Routes() = default;

void Routes::Start() { impl_->dummy_hash = impl_->hasher.hash(NewToken()); }

void Routes::Handle(const HttpRequest& req, const Respond& respond) { impl_->Handle(req, respond); }

void Routes::SetStorageAway(bool away) { impl_->storage_away = away; }

void Routes::ProveWaiting() { impl_->ProveWaiting(); }

void Routes::StopProofs() { impl_->stopping = true; }

}  // namespace quelar::server
