// The top list as the screens see it, and the rules for asking for it. With a score server
// configured the list is online: the sign-in (a Session, which the player's account owns and
// lends to the screens), the list, the submissions (scoreclient.h). Without one it is the list on
// this computer (localscores.h).
// Every request runs on the score thread (scorethread.h); the screens call in on each tick and
// pick up answers on later ticks, so a slow or silent server never holds up a frame.
//
// Retries: a failed login or list fetch is tried again after 1 s, then 2, 4, ... up to 60 s; a
// 429 waits for its Retry-After; a refused login (401 or 403) is not tried again this run, since
// the same credentials will not do better. A submission is sent once per Start; one answered 401
// (the server let the token expire) logs in once more where a password is at hand and is resent
// once, with the same Idempotency-Key, and its answer says that the token ended, for the session's
// owner to drop it.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "scores/scoreclient.h"
#include "scores/scorethread.h"

namespace quelar::scores {

// The settings the environment gives: QUELAR_SCORE_URL, QUELAR_SCORE_USERNAME,
// QUELAR_SCORE_PASSWORD and QUELAR_SCORE_CA as they are now. Without QUELAR_SCORE_URL the server
// is the one the build names (QUELAR_DEFAULT_SCORE_URL, none by default).
ScoreServerSettings SettingsFromEnvironment();
// QUELAR_SCORE_URL is set: the environment names the server and the account, and the player's own
// choice (Session::UsePlayerServer) does not count.
bool ServerFromEnvironment();
// The server a build made for a community names (QUELAR_DEFAULT_SCORE_URL); empty by default.
const char* BuildScoreServer();
// The score screen's words for what went wrong; empty when nothing did. Never holds a secret.
std::string ErrorText(const Outcome& o);

constexpr platform::Nanos kFirstRetry = 1'000'000'000;
constexpr platform::Nanos kLongestRetry = 60'000'000'000;

// When a failed request may be tried again.
class Backoff {
 public:
  bool Due(platform::Instant now) const { return failures_ == 0 || now.ns >= next_.ns; }
  void Failed(platform::Instant now, const Outcome& why);
  void Succeeded() { failures_ = 0; }
  platform::Instant Next() const { return next_; }

 private:
  int failures_ = 0;
  platform::Instant next_;
};

// How long a run ticket is used for a new game after it was fetched; an older one is dropped
// unused and a new one asked for, well before any server lets its tickets expire.
constexpr platform::Nanos kTicketFreshFor = 30LL * 60 * 1'000'000'000;

// A token the server no longer took for a score, and the login made again in its place when a
// password was at hand to make it.
struct TokenEnded {
  std::string token;
  std::optional<LoginAnswer> relogin;
};

// The sign-in the score service works under: which server and account, the token held, the login
// made with the environment's password (and its back-off), and the run ticket kept for the next
// game. Its owner is the player's account (scene/account.h); the screens borrow it on the game
// thread and tell each request what it needs from it.
class Session {
 public:
  // An empty localFile is found from the environment as it is now.
  explicit Session(ScoreServerSettings settings = SettingsFromEnvironment());

  const ScoreServerSettings& Settings() const { return settings_; }
  // Other settings (tests, the player's server); the login made with the old ones is forgotten.
  void Use(ScoreServerSettings settings);
  // A score server is configured.
  bool Online() const { return !settings_.url.empty(); }
  // The server the player chose on the ONLINE screen, the account signed in there and its token
  // (empty when signed out); "" for the list on this computer. Ignored while the environment names
  // the server. There is no password: the token is the sign-in.
  void UsePlayerServer(std::string url, std::string caFile, std::string account, std::string token);
  // Takes a token the player's sign-in gave (the ONLINE screen, the kept token, a refresh) in
  // place of the one held; the login then needs no password.
  void AdoptToken(std::string token);
  // Drops the token held (sign-out, or a token the server no longer takes).
  void DropToken() { token_.clear(); }
  // A token a submission found ended: dropped if it is still the one held (the settings may have
  // changed meanwhile), and the new login taken up. Answers whether it was the one held.
  bool TokenRefused(const TokenEnded& ended);
  // Whether a password is at hand to log in with by itself (the environment's); without one, a
  // lost token needs the player to sign in.
  bool CanLogInAlone() const { return !settings_.password.empty(); }
  // The caption above the list: where its scores are kept.
  const char* ListCaption() const { return Online() ? "ONLINE" : "ON THIS COMPUTER"; }
  // Whether a final score earns a place on the list the screen was shown. The list on this
  // computer keeps every score until it holds kLocalListSize, so any score earns a place while it
  // is not full; after that, as always online, only a score above the last entry does (an equal
  // one ranks below it, being later).
  bool EarnsPlace(const std::vector<score>& list, uint64_t points) const;

  // The login. Starts one when it is due and no token is held; picks up its answer.
  void KeepLoggedIn();
  // Whether a submission can go now: always on this computer, online once a token is held.
  bool CanSubmit() const { return !Online() || !token_.empty(); }
  // Why the last login failed while no token is held (ok otherwise), and a count that grows with
  // every failed login, so that a screen can tell a new failure from one it has shown.
  Outcome LoginTrouble() const;
  int FailedLogins() const { return failed_; }
  // The token held; empty while none is.
  const std::string& Token() const { return token_; }

  // Keeps a run ticket ready for the next game while a server is configured and a token held:
  // asks for one when none is held (or the one held is stale), on the back-off schedule. Called
  // on every tick of the title; never waits.
  void KeepRunTicketReady();
  // The ticket held, if fresh, taken for the game about to start: no other game gets it.
  std::optional<RunTicket> TakeRunTicket();

 private:
  void apply(const LoginAnswer& a);
  bool ticketFresh(platform::Instant now) const;

  ScoreServerSettings settings_;
  // The login, for a password of the environment's.
  std::string token_;
  bool refused_ = false;
  Backoff loginBackoff_;
  Pending<LoginAnswer> login_;
  Outcome trouble_;
  int failed_ = 0;
  // The ticket for the next game.
  std::optional<RunTicket> ticket_;
  std::string ticketFor_;  // the token it was fetched with: another account's ticket is no use
  platform::Instant ticketFetchedAt_;
  Backoff ticketBackoff_;
  Pending<TicketAnswer> ticketAnswer_;
  std::string ticketAskedWith_;
};

// A finished game's replay file, made off the game thread. A job on the score thread that reads
// it finds it made, since the score thread runs its work in order.
using ReplayFile = std::shared_future<std::vector<uint8_t>>;

// The list, for one screen: fetched when first asked, fetched again after failures on the
// back-off schedule, never again once it has arrived.
class ListFetch {
 public:
  // The list on the tick it arrives, from where the session points; a failure that arrived on
  // this tick goes to *failed.
  std::optional<std::vector<score>> Poll(const Session& session, Outcome* failed = nullptr);

 private:
  Backoff backoff_;
  Pending<ListAnswer> pending_;
};

// The submission of one final score.
class Submission {
 public:
  // What a sending came to, on the tick it arrives: its outcome, and a token the server no
  // longer took, which the sign-in's owner is to hear of.
  struct Sent {
    Outcome outcome;
    std::optional<TokenEnded> ended;
  };

  bool InFlight() const { return pending_.Active(); }
  // The last sending ended without telling whether the server stored the score (no answer, or a
  // server failure): the score must go again exactly as it went, same name and same key, or the
  // server, which may hold it under that key, refuses the changed score. The name is not to be
  // edited until an answer settles it.
  bool NameLocked() const { return unsettled_; }
  // Sends the score under the name, where the session points and with its token; nothing while
  // one is in flight. Sent again under the same name it carries the same key, so that a server
  // which stored it before stores it once. A game started with a run ticket sends the ticket and
  // its replay file along with the score, for the server to prove it; the list on this computer
  // keeps the replay with the entry.
  void Start(const Session& session, uint64_t points, uint64_t hit, int64_t duration, const std::string& name,
             const std::string& ticket = "", ReplayFile replay = {});
  std::optional<Sent> Poll();

 private:
  struct Answer {
    Outcome outcome;
    std::string sentToken;
    bool tokenExpired = false;
    std::optional<LoginAnswer> relogin;  // none without a password to log in with
  };
  Pending<Answer> pending_;
  bool online_ = false;  // where the sending in flight went
  std::string key_;
  std::string keyName_;
  bool unsettled_ = false;
};

}  // namespace quelar::scores
