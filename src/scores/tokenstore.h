// The sign-in token kept between runs, so that a player signs in once. The token is all that is
// kept: a password never is.
//
// It goes to the desktop's secret store (the Secret Service, through libsecret) when one answers,
// else to a file only the player can read, $XDG_STATE_HOME/quelar/token
// (~/.local/state/quelar/token by default), written whole to a temporary file and renamed over
// the old one. The answer says which place took it; the caller keeps that as a setting and looks
// in the same place at the next start, so a token is never looked for where it is not.
//
// A secret store may take its time (a locked keyring asks for its password, maybe behind the
// full-screen game), so every call runs on the secret-store thread and the game polls the
// Pending answer. Each call to the store is given up after the time-out: a save then goes to the
// file, a look-up or a removal ends with an error that says the store did not answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "scores/scorethread.h"

namespace quelar::scores {

enum class TokenStore { None, SecretService, File };

// The setting's words for a place: "none", "secret-service", "file"; and back.
const char* TokenStoreName(TokenStore store);
std::optional<TokenStore> ParseTokenStore(std::string_view name);

// Whose token: the score server's address and the account's name.
struct TokenKey {
  std::string server;
  std::string account;
};

struct TokenAnswer {
  // Save: where the token went. Load and Forget: where they looked.
  TokenStore store = TokenStore::None;
  // Load: the token found; empty when that place holds none for the key.
  std::string token;
  // Empty when all went well; otherwise one line for the log or the player, never with a secret.
  std::string error;
  bool ok() const { return error.empty(); }
};

struct TokenStoreOptions {
  // The folder of the token file; empty: $XDG_STATE_HOME/quelar, else ~/.local/state/quelar.
  std::string folder;
  // How long one call to the secret store may take before it is given up.
  std::chrono::milliseconds timeout{5000};
  // Off: the file only, for a player who wants no secret store.
  bool useSecretService = true;
};

constexpr size_t kMaxTokenSize = 4096;

// The token file in the folder of the options.
std::string TokenFilePath(const TokenStoreOptions& options = {});

// Keeps the token for the key: in the secret store if it takes it, else in the file. A token is
// printable ASCII without spaces (as a header value must be), at most kMaxTokenSize bytes.
// Kept in the secret store, any copy for the same key in the file is removed, so that the token
// is in one place.
Pending<TokenAnswer> SaveToken(TokenKey key, std::string token, TokenStoreOptions options = {});
// The token kept for the key in the place the last save reported.
Pending<TokenAnswer> LoadToken(TokenKey key, TokenStore where, TokenStoreOptions options = {});
// Removes the token kept for the key (sign-out) from that place, and from the file in any case.
Pending<TokenAnswer> ForgetToken(TokenKey key, TokenStore where, TokenStoreOptions options = {});

// The same, run on the calling thread; they block up to the time-out (tests, and the thread).
TokenAnswer SaveTokenNow(const TokenKey& key, const std::string& token, const TokenStoreOptions& options);
TokenAnswer LoadTokenNow(const TokenKey& key, TokenStore where, const TokenStoreOptions& options);
TokenAnswer ForgetTokenNow(const TokenKey& key, TokenStore where, const TokenStoreOptions& options);

}  // namespace quelar::scores
