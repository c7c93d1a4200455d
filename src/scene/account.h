// The player's own way online: the server they chose, the account signed in there and its token,
// kept between runs. The ONLINE screen asks for a sign-in, a new account, a sign-out or another
// server; at the start of a run the kept token is looked up, and refreshed when it is older than a
// week, so that a player who plays now and then never signs in again.
//
// The Account is the one owner of the sign-in: it holds the score service's Session (server,
// account, token, the environment's login, the next game's run ticket) and lends it to the screens,
// which tell each request what it needs from it; whatever ends or replaces a token comes here.
// Every request runs on the score thread or the secret-store thread. The scene manager owns the
// one Account and calls Keep on every tick, which picks up the answers that arrived and writes
// what they change into the settings, so an answer still counts when the screen that asked for it
// has gone. The password goes into the request and nowhere else: only the token is kept.
//
// While QUELAR_SCORE_URL is set the environment names the server and the account, and none of
// this changes anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scores/scoreboard.h"
#include "scores/tokenstore.h"
#include "settings/settings.h"

namespace quelar::scene {

// Tokens older than this are exchanged for new ones at the start.
constexpr int kRefreshAfterDays = 7;

// Today in UTC as the settings keep it (2026-01-31), and the whole days from a day kept so to
// another; nullopt for text that is not such a day.
std::string DayText(int64_t daysSinceEpoch);
int64_t Today();
std::optional<int64_t> DayNumber(const std::string& text);

class Account {
 public:
  // The score service starts where `startAt` points (the environment's choice unless a test gives
  // its own); the player's settings may point it elsewhere on the first Keep.
  explicit Account(scores::ScoreServerSettings startAt = scores::SettingsFromEnvironment())
      : session_(std::move(startAt)) {}

  // The settings this account lives in, and how to keep them; Keep starts from them on its first
  // call (the remembered settings are handed to the game before its first tick).
  void Use(settings::Settings* s, std::function<void()> save) {
    settings_ = s;
    save_ = std::move(save);
  }
  // Every tick: the first points the score service at the player's server and looks for the kept
  // token; each later one picks up what arrived.
  void Keep();

  // The ONLINE screen's requests. One at a time: a call while one is on its way does nothing.
  void SignIn(const std::string& name, const std::string& password);
  void Create(const std::string& name, const std::string& password, const std::string& invite);
  void SignOut();
  // Another server ("none" or empty for this computer) or CA file; a player signed in is signed
  // out first, since the token was the old server's.
  void ChangeServer(const std::string& address, const std::string& caFile);

  // The sign-in the score service works under, lent to the screens for their requests.
  scores::Session& Scores() { return session_; }
  const scores::Session& Scores() const { return session_; }
  // A score's sending found its token ended: the sign-in is dropped here too, and the kept token
  // forgotten, unless another has taken its place meanwhile.
  void TokenEnded(const scores::TokenEnded& ended);

  bool Busy() const { return request_.Active() || signOut_.Active(); }
  // The kept token is being looked up or exchanged for a new one: a score waits for it instead of
  // asking the player to sign in, and is not sent with a token about to be replaced.
  bool Settling() const { return load_.Active() || refresh_.Active(); }
  // The outcome of the screen's last request, once, on the tick it arrives.
  std::optional<scores::Outcome> TakeAnswer();
  // Why the player must sign in again (the server stopped taking the token); empty otherwise.
  const std::string& SignInReason() const { return reason_; }
  void NeedSignIn(std::string reason) { reason_ = std::move(reason); }

  // What the screen shows: the server's address ("" for this computer), and the account signed in
  // ("" for none).
  std::string Address() const;
  std::string SignedInAs() const;
  // The address as the settings hold it ("none" for this computer), and the CA file.
  std::string AddressSetting() const;
  std::string CAFile() const;

 private:
  void start();
  void signedIn(const std::string& name, const std::string& token);
  void forgetKept();
  // The server stopped taking the token held: it is forgotten, and the player asked to sign in.
  void signInEnded();
  std::string playerURL() const;
  // The settings a sign-in or new account goes with; notes who asked and where.
  scores::ScoreServerSettings requestAs(const std::string& name, const std::string& password);
  // Ends a token that came for a server or account no longer chosen, at the server it came from.
  static void endElsewhere(const scores::ScoreServerSettings& at, const std::string& token);
  void save() {
    if (save_) save_();
  }
  scores::TokenKey key() const;
  // Whether `k` is the account signed in now, on the server chosen now.
  bool isCurrent(const scores::TokenKey& k) const;
  scores::TokenStore keptIn() const;

  scores::Session session_;
  settings::Settings* settings_ = nullptr;
  std::function<void()> save_;
  bool started_ = false;
  std::string reason_;
  std::string requestedName_;
  scores::ScoreServerSettings requestedAt_;  // where request_ went (no password kept)
  scores::TokenKey refreshing_;              // whose token refresh_ exchanges, and where
  scores::ScoreServerSettings refreshAt_;
  scores::Pending<scores::LoginAnswer> request_;
  scores::Pending<scores::Outcome> signOut_;
  scores::Pending<scores::LoginAnswer> refresh_;
  scores::Pending<scores::TokenAnswer> load_, forget_;
  scores::TokenKey loading_;  // whose token load_ looks for
  // Saves on their way, with whose token each keeps: the player may sign out, or in as someone
  // else, before a slow secret store has taken one.
  struct Save {
    scores::TokenKey key;
    scores::Pending<scores::TokenAnswer> answer;
  };
  std::vector<Save> saves_;
  std::optional<scores::Outcome> answer_;
};

}  // namespace quelar::scene
