#include "scene/account.h"

#include <chrono>
#include <cstdio>

#include "platform/log.h"

namespace quelar::scene {

std::string DayText(int64_t daysSinceEpoch) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{daysSinceEpoch}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

int64_t Today() {
  return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch().count();
}

std::optional<int64_t> DayNumber(const std::string& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &rest) != 3) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd}.time_since_epoch().count();
}

// The server the settings name: empty for this computer. A setting never made leaves the score
// service where it started (the build's own choice, none unless a community's build names one).
std::string Account::playerURL() const {
  if (settings_->ScoreServer == "none") return "";
  return settings_->ScoreServer.empty() ? session_.Settings().url : settings_->ScoreServer;
}

scores::TokenKey Account::key() const { return scores::TokenKey{playerURL(), settings_->ScoreAccount}; }

scores::TokenStore Account::keptIn() const {
  return scores::ParseTokenStore(settings_->TokenStore).value_or(scores::TokenStore::None);
}

void Account::start() {
  started_ = true;
  if (!settings_ || scores::ServerFromEnvironment()) return;
  // A player who never chose a server, in a build that names none, keeps what the game was
  // given (the list on this computer, or a test's server).
  if (settings_->ScoreServer.empty() && std::string(scores::BuildScoreServer()).empty()) return;
  session_.UsePlayerServer(playerURL(), settings_->ScoreCA, settings_->ScoreAccount, "");
  if (!settings_->ScoreAccount.empty() && keptIn() != scores::TokenStore::None) {
    loading_ = key();
    load_ = scores::LoadToken(loading_, keptIn());
  }
}

bool Account::isCurrent(const scores::TokenKey& k) const {
  const scores::TokenKey now = key();
  return !settings_->ScoreAccount.empty() && k.server == now.server && k.account == now.account;
}

void Account::Keep() {
  if (!started_) start();
  if (!settings_) return;
  if (auto kept = load_.Take()) {
    if (!kept->ok()) {
      platform::LogLine("sign-in: " + kept->error);
    } else if (!kept->token.empty() && isCurrent(loading_)) {  // not signed out meanwhile
      session_.AdoptToken(kept->token);
      auto day = DayNumber(settings_->TokenDate);
      if (!day || Today() - *day > kRefreshAfterDays) {
        refreshing_ = key();
        refreshAt_ = session_.Settings();
        refresh_ = scores::Pending<scores::LoginAnswer>::Start(
            [s = refreshAt_, token = kept->token] { return RefreshToken(s, token); });
      }
    }
  }
  if (auto fresh = refresh_.Take()) {
    if (!isCurrent(refreshing_)) {
      // Signed out, or another server chosen, while it was on its way: whatever it says is not
      // about the sign-in there is now.
      if (fresh->outcome.ok()) endElsewhere(refreshAt_, fresh->token);
    } else if (fresh->outcome.ok()) {
      signedIn(settings_->ScoreAccount, fresh->token);
    } else if (fresh->outcome.failure == scores::ScoreFailure::TokenExpired) {
      // The sign-in ran out (90 days unused, a year in all, or signed out elsewhere).
      session_.DropToken();
      signInEnded();
    }
    // Otherwise the server was not reached: the old token serves, and the next start tries again.
  }
  if (auto got = request_.Take()) {
    const scores::ScoreServerSettings now = session_.Settings();
    if (requestedAt_.url != now.url || requestedAt_.caFile != now.caFile) {
      // Another server was chosen while it was on its way: the token is the old server's, and
      // must never go to the new one.
      if (got->outcome.ok()) endElsewhere(requestedAt_, got->token);
    } else {
      if (got->outcome.ok()) signedIn(requestedName_, got->token);
      answer_ = got->outcome;
    }
  }
  if (auto out = signOut_.Take()) answer_ = *out;
  for (auto s = saves_.begin(); s != saves_.end();) {
    auto stored = s->answer.Take();
    if (!stored) {
      ++s;
      continue;
    }
    if (!stored->ok()) platform::LogLine("sign-in: the token is not kept: " + stored->error);
    if (isCurrent(s->key)) {
      settings_->TokenStore = scores::TokenStoreName(stored->ok() ? stored->store : scores::TokenStore::None);
      save();
    } else if (stored->ok()) {
      // Signed out, or in as another, while the store took it: the token leaves the store again.
      forget_ = scores::ForgetToken(s->key, stored->store);
    }
    s = saves_.erase(s);
  }
  if (auto forgot = forget_.Take(); forgot && !forgot->ok()) {
    platform::LogLine("sign-out: " + forgot->error);
  }
}

void Account::signedIn(const std::string& name, const std::string& token) {
  if (!settings_->ScoreAccount.empty() && settings_->ScoreAccount != name) forgetKept();
  settings_->ScoreAccount = name;
  settings_->TokenDate = DayText(Today());
  session_.UsePlayerServer(playerURL(), settings_->ScoreCA, name, token);
  reason_.clear();
  save();
  saves_.push_back({key(), scores::SaveToken(key(), token)});
}

void Account::TokenEnded(const scores::TokenEnded& ended) {
  // A token already replaced (another sign-in, another server) says nothing of the one held now;
  // and the environment's account logs in again by itself, with its password.
  if (!session_.TokenRefused(ended) || !settings_ || scores::ServerFromEnvironment() || session_.CanLogInAlone()) {
    return;
  }
  signInEnded();
}

void Account::signInEnded() {
  forgetKept();
  reason_ = "Your sign-in has ended: sign in again";
  save();
}

void Account::endElsewhere(const scores::ScoreServerSettings& at, const std::string& token) {
  scores::RunOnScoreThread([at, token] {
    if (auto ended = scores::SignOutToken(at, token); !ended.ok()) {
      platform::LogLine("sign-out: a token no longer wanted was not ended at " + at.url);
    }
  });
}

void Account::forgetKept() {
  if (!settings_->ScoreAccount.empty() && keptIn() != scores::TokenStore::None) {
    forget_ = scores::ForgetToken(key(), keptIn());
  }
  settings_->TokenStore = "none";
  settings_->TokenDate.clear();
}

scores::ScoreServerSettings Account::requestAs(const std::string& name, const std::string& password) {
  requestedName_ = name;
  requestedAt_ = session_.Settings();
  requestedAt_.username = name;
  requestedAt_.password.clear();
  scores::ScoreServerSettings s = requestedAt_;
  s.password = password;
  return s;
}

void Account::SignIn(const std::string& name, const std::string& password) {
  if (Busy() || !settings_) return;
  request_ = scores::Pending<scores::LoginAnswer>::Start([s = requestAs(name, password)] { return scores::Login(s); });
}

void Account::Create(const std::string& name, const std::string& password, const std::string& invite) {
  if (Busy() || !settings_) return;
  request_ = scores::Pending<scores::LoginAnswer>::Start(
      [s = requestAs(name, password), invite] { return scores::CreateAccount(s, invite); });
}

void Account::SignOut() {
  if (Busy() || !settings_) return;
  const std::string token = session_.Token();
  if (token.empty()) {
    answer_ = scores::Outcome{};
  } else {
    signOut_ = scores::Pending<scores::Outcome>::Start(
        [s = session_.Settings(), token] { return scores::SignOutToken(s, token); });
  }
  forgetKept();
  settings_->ScoreAccount.clear();
  session_.UsePlayerServer(playerURL(), settings_->ScoreCA, "", "");
  save();
}

void Account::ChangeServer(const std::string& address, const std::string& caFile) {
  if (!settings_ || scores::ServerFromEnvironment()) return;
  const std::string setting = address.empty() ? "none" : address;
  if (setting == AddressSetting() && caFile == settings_->ScoreCA) return;
  if (!session_.Token().empty()) SignOut();
  forgetKept();
  settings_->ScoreAccount.clear();
  settings_->ScoreServer = setting;
  settings_->ScoreCA = caFile;
  session_.UsePlayerServer(playerURL(), caFile, "", "");
  save();
}

std::optional<scores::Outcome> Account::TakeAnswer() {
  auto a = std::move(answer_);
  answer_.reset();
  return a;
}

std::string Account::Address() const { return session_.Online() ? session_.Settings().url : ""; }

std::string Account::SignedInAs() const {
  // The environment's account too is signed in only once its login has succeeded.
  if (!session_.Online()) return "";
  return session_.Token().empty() ? "" : session_.Settings().username;
}

std::string Account::AddressSetting() const {
  if (scores::ServerFromEnvironment() || !settings_) return session_.Settings().url;
  const std::string url = playerURL();
  return url.empty() ? "none" : url;
}

std::string Account::CAFile() const {
  if (scores::ServerFromEnvironment() || !settings_) return session_.Settings().caFile;
  return settings_->ScoreCA;
}

}  // namespace quelar::scene
