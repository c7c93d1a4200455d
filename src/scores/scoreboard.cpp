/*
 * Polls and starts the background jobs behind the top list. The methods called on each tick take a
 * finished answer first, update the state from it, and only then decide whether the back-off lets
 * a new job start. Each job captures copies of the settings and token it needs, so the session may
 * change while it runs. The token from a login feeds the ticket fetches and submissions; a
 * submission that finds it ended reports it through Sent, and TokenRefused brings that back into
 * the session.
 */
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

// Looks for the local path only without a server URL, so an online session made without a path
// keeps it empty.
ScoreServerSettings WithLocalFile(ScoreServerSettings s) {
  if (s.url.empty() && s.localFile.empty()) s.localFile = DefaultLocalListPath();
  return s;
}

}  // namespace

ScoreServerSettings SettingsFromEnvironment() {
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

bool ServerFromEnvironment() { return std::getenv("QUELAR_SCORE_URL") != nullptr; }

const char* BuildScoreServer() { return QUELAR_DEFAULT_SCORE_URL; }

Session::Session(ScoreServerSettings settings) : settings_(WithLocalFile(std::move(settings))) {}

// Assigns a whole new session, so the ticket, the back-offs, the refused mark and the count of
// failed logins start over along with the token.
void Session::Use(ScoreServerSettings settings) { *this = Session(std::move(settings)); }

void Session::apply(const LoginAnswer& a) {
  if (a.outcome.ok()) {
    token_ = a.token;
    loginBackoff_.Succeeded();
    trouble_ = Outcome{};
    return;
  }
  failed_++;
  trouble_ = a.outcome;
  // A refusal sets no back-off but a mark that KeepLoggedIn checks. AdoptToken leaves the mark
  // standing; only a new session clears it.
  if (a.outcome.failure != ScoreFailure::LoginRefused) {
    loginBackoff_.Failed(platform::Now(), a.outcome);
  } else if (!refused_) {
    refused_ = true;
    platform::LogLine("score server: the login as " + settings_.username + " was refused; no further login");
  }
}

void Session::UsePlayerServer(std::string url, std::string caFile, std::string account, std::string token) {
  if (ServerFromEnvironment()) return;
  ScoreServerSettings s = settings_;
  // Compared before the moves below empty the arguments. With the same server and account the
  // session keeps its ticket and back-offs, and only the token changes.
  const bool same = s.url == url && s.caFile == caFile && s.username == account;
  s.url = std::move(url);
  s.caFile = std::move(caFile);
  s.username = std::move(account);
  s.password.clear();
  // Cleared so that Use finds the default path again when the URL is empty.
  s.localFile.clear();
  if (!same) Use(std::move(s));
  AdoptToken(std::move(token));
}

void Session::AdoptToken(std::string token) {
  token_ = std::move(token);
  trouble_ = Outcome{};
  loginBackoff_.Succeeded();
}

bool Session::TokenRefused(const TokenEnded& ended) {
  // A score sent with token A may be answered after the player signed in with token B; B then
  // stays, and the login made in A's place is ignored.
  if (token_ != ended.token) return false;
  token_.clear();
  if (ended.relogin) apply(*ended.relogin);
  return true;
}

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
      // The reason comes from the server; when it is empty, a fixed sentence stands in.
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

bool Session::EarnsPlace(const std::vector<score>& list, uint64_t points) const {
  if (list.empty()) return true;
  if (!Online() && list.size() < static_cast<size_t>(kLocalListSize)) return true;
  // Needs the list best first. With 10 entries and 500 points in last place, 500 earns nothing and
  // 501 does.
  return points > list.back().Points;
}

void Backoff::Failed(platform::Instant now, const Outcome& why) {
  // The first failure finds failures_ at 0 and waits 1 s; the seventh gives 64 s, cut to 60 s.
  // Stopping the shift at 6 keeps it from overflowing however long the failures go on.
  platform::Nanos wait = std::min(kFirstRetry << std::min(failures_, 6), kLongestRetry);
  if (why.failure == ScoreFailure::Busy && why.retryAfterSeconds > 0) {
    // The server's own wait replaces the computed one and may be longer than kLongestRetry.
    wait = why.retryAfterSeconds * 1'000'000'000;
  }
  failures_++;
  next_ = platform::Instant{now.ns + wait};
}

void Session::KeepLoggedIn() {
  if (!Online()) return;
  // Applied before the check below, so a token that arrives on this tick stops a second login and
  // a failure sets its wait first.
  if (auto answer = login_.Take()) apply(*answer);
  if (token_.empty() && !refused_ && CanLogInAlone() && !login_.Active() && loginBackoff_.Due(platform::Now())) {
    login_ = Pending<LoginAnswer>::Start([settings = settings_] { return Login(settings); });
  }
}

Outcome Session::LoginTrouble() const { return token_.empty() ? trouble_ : Outcome{}; }

std::optional<std::vector<score>> ListFetch::Poll(const Session& session, Outcome* failed) {
  if (auto answer = pending_.Take()) {
    if (answer->outcome.ok() && answer->list) {
      backoff_.Succeeded();
      return std::move(answer->list);
    }
    // A failure, or a server that answered null: asked again later either way.
    backoff_.Failed(platform::Now(), answer->outcome);
    // For a null list this outcome is ok, and ErrorText has no words for it.
    if (failed) *failed = answer->outcome;
  }
  // Nothing records that a list was delivered: a caller that polls again after receiving it starts
  // a new fetch.
  if (!pending_.Active() && backoff_.Due(platform::Now())) {
    std::function<ListAnswer()> fetch;
    if (session.Online()) {
      fetch = [settings = session.Settings()] { return FetchList(settings); };
    } else {
      fetch = [path = session.Settings().localFile] { return ReadLocalList(path); };
    }
    pending_ = Pending<ListAnswer>::Start(std::move(fetch));
  }
  return std::nullopt;
}

bool Session::ticketFresh(platform::Instant now) const {
  // A changed token makes the ticket stale at once, whatever its age.
  return ticket_ && ticketFor_ == token_ && now.ns - ticketFetchedAt_.ns < kTicketFreshFor;
}

void Session::KeepRunTicketReady() {
  const platform::Instant now = platform::Now();
  if (auto answer = ticketAnswer_.Take()) {
    if (answer->outcome.ok()) {
      ticketBackoff_.Succeeded();
      ticket_ = std::move(answer->ticket);
      // Marked with the token the request carried, not the one held now: if the token changed on
      // the way, ticketFresh turns this ticket down and a new one is asked for.
      ticketFor_ = ticketAskedWith_;
      ticketFetchedAt_ = now;
    } else {
      ticketBackoff_.Failed(now, answer->outcome);
    }
  }
  if (!Online() || token_.empty() || ticketAnswer_.Active() || ticketFresh(now) || !ticketBackoff_.Due(now)) {
    return;
  }
  ticket_.reset();
  ticketAskedWith_ = token_;
  ticketAnswer_ = Pending<TicketAnswer>::Start(
      [settings = settings_, token = ticketAskedWith_] { return FetchRunTicket(settings, token); });
}

std::optional<RunTicket> Session::TakeRunTicket() {
  if (!Online() || !ticketFresh(platform::Now())) return std::nullopt;
  std::optional<RunTicket> taken = std::move(ticket_);
  // Moving from an optional leaves it engaged, so without the reset ticketFresh would still see a
  // ticket.
  ticket_.reset();
  return taken;
}

void Submission::Start(const Session& session, uint64_t points, uint64_t hit, int64_t duration, const std::string& name,
                       const std::string& ticket, ReplayFile replay) {
  if (InFlight()) return;
  // The key follows the name alone, not the points, so one Submission must serve one final score.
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
  online_ = session.Online();
  if (!online_) {
    pending_ = Pending<Answer>::Start([path = session.Settings().localFile, s, replay] {
      // get() on a future without a shared state is undefined, hence the test; a game without a
      // replay passes an empty one.
      return Answer{AddToLocalList(path, s, replay.valid() ? replay.get() : std::vector<uint8_t>{}), "", false,
                    std::nullopt};
    });
    return;
  }
  pending_ =
      Pending<Answer>::Start([settings = session.Settings(), token = session.Token(), s, key = key_, ticket, replay] {
        // Without its ticket a replay proves nothing: the score goes unproven, as it always did.
        RunProof proof;
        if (!ticket.empty() && replay.valid()) proof = RunProof{ticket, replay.get()};
        // A replay that came out empty also sends the score without proof.
        const RunProof* p = proof.ticket.empty() || proof.replay.empty() ? nullptr : &proof;
        Answer a{Submit(settings, token, s, key, p), token, false, std::nullopt};
        if (a.outcome.failure != ScoreFailure::TokenExpired) return a;
        a.tokenExpired = true;
        // A player signed in on the ONLINE screen has no password here: they sign in again.
        if (settings.password.empty()) return a;
        // The new login travels back in the answer even when the resend fails, so the session can
        // take up its token.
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

std::optional<Submission::Sent> Submission::Poll() {
  auto answer = pending_.Take();
  if (!answer) return std::nullopt;
  Sent sent{answer->outcome, std::nullopt};
  if (answer->tokenExpired) sent.ended = TokenEnded{answer->sentToken, std::move(answer->relogin)};
  const ScoreFailure f = answer->outcome.failure;
  // Only these two leave open whether the score was stored. A local sending never locks the name.
  unsettled_ = online_ && (f == ScoreFailure::Unreachable || f == ScoreFailure::ServerFailed);
  return sent;
}

}  // namespace quelar::scores
