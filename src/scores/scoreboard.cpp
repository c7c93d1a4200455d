#include "scores/scoreboard.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/log.h"
#include "scores/localscores.h"

namespace quelar::scores {

namespace {

#ifndef QUELAR_DEFAULT_SCORE_URL
#define QUELAR_DEFAULT_SCORE_URL ""
#endif

ScoreServerSettings FromEnvironment() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // A build made for a community's server names it; QUELAR_SCORE_URL still wins, and set empty
  // it keeps the list on this computer.
  const char* url = std::getenv("QUELAR_SCORE_URL");
  return ScoreServerSettings{url ? url : QUELAR_DEFAULT_SCORE_URL, env("QUELAR_SCORE_USERNAME"),
                             env("QUELAR_SCORE_PASSWORD"), env("QUELAR_SCORE_CA"), ""};
}

ScoreServerSettings WithLocalFile(ScoreServerSettings s) {
  if (s.url.empty() && s.localFile.empty()) s.localFile = DefaultLocalListPath();
  return s;
}

ScoreServerSettings& Settings() {
  static ScoreServerSettings s = WithLocalFile(FromEnvironment());
  return s;
}

// The login of the run, on the game thread only.
struct LoginSession {
  std::string token;
  bool refused = false;
  Backoff backoff;
  Pending<LoginAnswer> login;
  Outcome trouble;
  int failed = 0;
};

LoginSession& loginSession() {
  static LoginSession s;
  return s;
}

// The ticket for the next game, on the game thread only.
struct TicketKeeper {
  std::optional<RunTicket> held;
  std::string heldFor;  // the token it was fetched with: another account's ticket is no use
  platform::Instant fetchedAt;
  Backoff backoff;
  Pending<TicketAnswer> pending;
  std::string askedWith;
};

TicketKeeper& ticketKeeper() {
  static TicketKeeper k;
  return k;
}

bool Fresh(const TicketKeeper& k, platform::Instant now) {
  return k.held && k.heldFor == loginSession().token && now.ns - k.fetchedAt.ns < kTicketFreshFor;
}

void Apply(LoginSession& s, const LoginAnswer& a) {
  if (a.outcome.ok()) {
    s.token = a.token;
    s.backoff.Succeeded();
    s.trouble = Outcome{};
    return;
  }
  s.failed++;
  s.trouble = a.outcome;
  if (a.outcome.failure != ScoreFailure::LoginRefused) {
    s.backoff.Failed(platform::Now(), a.outcome);
  } else if (!s.refused) {
    s.refused = true;
    platform::LogLine("score server: the login as " + ScoreSettings().username +
                      " was refused; no further login this run");
  }
}

}  // namespace

const ScoreServerSettings& ScoreSettings() { return Settings(); }

void SetScoreServerSettings(ScoreServerSettings settings) {
  Settings() = WithLocalFile(std::move(settings));
  loginSession() = LoginSession{};
  ticketKeeper() = TicketKeeper{};
}

bool ScoresOnline() { return !Settings().url.empty(); }

bool ServerFromEnvironment() { return std::getenv("QUELAR_SCORE_URL") != nullptr; }

const char* BuildScoreServer() { return QUELAR_DEFAULT_SCORE_URL; }

void UsePlayerServer(std::string url, std::string caFile, std::string account, std::string token) {
  if (ServerFromEnvironment()) return;
  ScoreServerSettings s = Settings();
  const bool same = s.url == url && s.caFile == caFile && s.username == account;
  s.url = std::move(url);
  s.caFile = std::move(caFile);
  s.username = std::move(account);
  s.password.clear();
  s.localFile.clear();
  if (!same) SetScoreServerSettings(std::move(s));
  AdoptToken(std::move(token));
}

void AdoptToken(std::string token) {
  LoginSession& s = loginSession();
  s.token = std::move(token);
  s.trouble = Outcome{};
  s.backoff.Succeeded();
}

void DropToken() { loginSession().token.clear(); }

bool CanLogInAlone() { return !Settings().password.empty(); }

const char* ScoreListCaption() { return ScoresOnline() ? "ONLINE" : "ON THIS COMPUTER"; }

std::string ErrorText(const Outcome& o) {
  switch (o.failure) {
    case ScoreFailure::None:
      return "";
    case ScoreFailure::Unreachable:
      return kServerErrorText;
    case ScoreFailure::LoginRefused:
    case ScoreFailure::TokenExpired:
      return "The score server refused the login :(";
    case ScoreFailure::NameRefused:
      return o.reason.empty() ? "The score server refused the name :(" : "Name refused: " + o.reason;
    case ScoreFailure::Busy:
    case ScoreFailure::ServerFailed:
      return "The score server failed, try again later :(";
    case ScoreFailure::LocalFailed:
      return "Cannot keep the top list on this computer :(";
    case ScoreFailure::NameTaken:
      return "That name is taken, choose another :(";
    case ScoreFailure::AccountRefused:
      return o.reason.empty() ? "The score server refused the account :(" : "Refused: " + o.reason;
  }
  return "";
}

bool EarnsPlace(const std::vector<score>& list, uint64_t points) {
  if (list.empty()) return true;
  if (!ScoresOnline() && list.size() < static_cast<size_t>(kLocalListSize)) return true;
  return points > list.back().Points;
}

void Backoff::Failed(platform::Instant now, const Outcome& why) {
  platform::Nanos wait = std::min(kFirstRetry << std::min(failures_, 6), kLongestRetry);
  if (why.failure == ScoreFailure::Busy && why.retryAfterSeconds > 0) {
    wait = why.retryAfterSeconds * 1'000'000'000;
  }
  failures_++;
  next_ = platform::Instant{now.ns + wait};
}

void KeepLoggedIn() {
  if (!ScoresOnline()) return;
  LoginSession& s = loginSession();
  if (auto answer = s.login.Take()) Apply(s, *answer);
  if (s.token.empty() && !s.refused && CanLogInAlone() && !s.login.Active() && s.backoff.Due(platform::Now())) {
    s.login = Pending<LoginAnswer>::Start([settings = Settings()] { return Login(settings); });
  }
}

bool CanSubmit() { return !ScoresOnline() || !loginSession().token.empty(); }

const Outcome& LoginTrouble() {
  static const Outcome none;
  return loginSession().token.empty() ? loginSession().trouble : none;
}

int FailedLogins() { return loginSession().failed; }

const std::string& ScoreToken() { return loginSession().token; }

std::optional<std::vector<score>> ListFetch::Poll(Outcome* failed) {
  if (auto answer = pending_.Take()) {
    if (answer->outcome.ok() && answer->list) {
      backoff_.Succeeded();
      return std::move(answer->list);
    }
    // A failure, or a server that answered null: asked again later either way.
    backoff_.Failed(platform::Now(), answer->outcome);
    if (failed) *failed = answer->outcome;
  }
  if (!pending_.Active() && backoff_.Due(platform::Now())) {
    std::function<ListAnswer()> fetch;
    if (ScoresOnline()) {
      fetch = [settings = Settings()] { return FetchList(settings); };
    } else {
      fetch = [path = Settings().localFile] { return ReadLocalList(path); };
    }
    pending_ = Pending<ListAnswer>::Start(std::move(fetch));
  }
  return std::nullopt;
}

void KeepRunTicketReady() {
  TicketKeeper& k = ticketKeeper();
  const platform::Instant now = platform::Now();
  if (auto answer = k.pending.Take()) {
    if (answer->outcome.ok()) {
      k.backoff.Succeeded();
      k.held = std::move(answer->ticket);
      k.heldFor = k.askedWith;
      k.fetchedAt = now;
    } else {
      k.backoff.Failed(now, answer->outcome);
    }
  }
  if (!ScoresOnline() || ScoreToken().empty() || k.pending.Active() || Fresh(k, now) || !k.backoff.Due(now)) {
    return;
  }
  k.held.reset();
  k.askedWith = ScoreToken();
  k.pending = Pending<TicketAnswer>::Start(
      [settings = Settings(), token = k.askedWith] { return FetchRunTicket(settings, token); });
}

std::optional<RunTicket> TakeRunTicket() {
  TicketKeeper& k = ticketKeeper();
  if (!ScoresOnline() || !Fresh(k, platform::Now())) return std::nullopt;
  std::optional<RunTicket> taken = std::move(k.held);
  k.held.reset();
  return taken;
}

void Submission::Start(uint64_t points, uint64_t hit, int64_t duration, const std::string& name,
                       const std::string& ticket, ReplayFile replay) {
  if (InFlight()) return;
  if (key_.empty() || name != keyName_) {
    key_ = NewIdempotencyKey();
    keyName_ = name;
  }
  score s;
  s.Points = points;
  s.Hit = hit;
  s.Duration = duration;
  s.Name = name;
  s.Version = scoreVersion;
  if (!ScoresOnline()) {
    pending_ = Pending<Answer>::Start([path = Settings().localFile, s, replay] {
      return Answer{AddToLocalList(path, s, replay.valid() ? replay.get() : std::vector<uint8_t>{}), "", false,
                    std::nullopt};
    });
    return;
  }
  pending_ =
      Pending<Answer>::Start([settings = Settings(), token = loginSession().token, s, key = key_, ticket, replay] {
        // Without its ticket a replay proves nothing: the score goes unproven, as it always did.
        RunProof proof;
        if (!ticket.empty() && replay.valid()) proof = RunProof{ticket, replay.get()};
        const RunProof* p = proof.ticket.empty() || proof.replay.empty() ? nullptr : &proof;
        Answer a{Submit(settings, token, s, key, p), token, false, std::nullopt};
        if (a.outcome.failure != ScoreFailure::TokenExpired) return a;
        a.tokenExpired = true;
        // A player signed in on the ONLINE screen has no password here: they sign in again.
        if (settings.password.empty()) return a;
        a.relogin = Login(settings);
        if (!a.relogin->outcome.ok()) {
          a.outcome = a.relogin->outcome;
          return a;
        }
        a.outcome = Submit(settings, a.relogin->token, s, key, p);
        // A fresh token refused as well: this account's scores are not taken.
        if (a.outcome.failure == ScoreFailure::TokenExpired) {
          a.outcome.failure = ScoreFailure::LoginRefused;
        }
        return a;
      });
}

std::optional<Outcome> Submission::Poll() {
  auto answer = pending_.Take();
  if (!answer) return std::nullopt;
  LoginSession& s = loginSession();
  // Unless the settings changed meanwhile, the session learns what the resend learnt.
  if (answer->tokenExpired && s.token == answer->sentToken) {
    s.token.clear();
    if (answer->relogin) Apply(s, *answer->relogin);
  }
  const ScoreFailure f = answer->outcome.failure;
  unsettled_ = ScoresOnline() && (f == ScoreFailure::Unreachable || f == ScoreFailure::ServerFailed);
  return answer->outcome;
}

}  // namespace quelar::scores
