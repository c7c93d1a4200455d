#include "scores/tokenstore.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/safefile.h"
#include "platform/log.h"
#include "scores/userfiles.h"

namespace quelar::scores {

namespace {

// Far more than the file ever holds: anything larger was not written by the game.
constexpr size_t kMaxFileSize = 16384;
constexpr size_t kMaxKeyPartSize = 1024;

const char* const kFileHeader =
    "# Quelar's sign-in token for the score server, written by the game. Keep it private.\n";

bool IsTokenText(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenSize) return false;
  for (unsigned char c : token) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// The key goes on a line of the file and into the store's attributes: one line of text.
bool IsKeyPart(const std::string& s) {
  if (s.empty() || s.size() > kMaxKeyPartSize) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string ErrnoText(int e) { return std::strerror(e); }

// ---- the file -----------------------------------------------------------------------------------

struct FileEntry {
  TokenKey key;
  std::string token;
};

std::string FormatFile(const TokenKey& key, const std::string& token) {
  return std::string(kFileHeader) + "server = " + key.server + "\naccount = " + key.account + "\ntoken = " + token +
         "\n";
}

Result<FileEntry> ParseFile(std::string_view text) {
  FileEntry e;
  bool haveServer = false, haveAccount = false, haveToken = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto field = [&](std::string_view name, std::string* into, bool* seen) {
      std::string prefix = std::string(name) + " = ";
      if (!line.starts_with(prefix)) return false;
      *into = std::string(line.substr(prefix.size()));
      *seen = true;
      return true;
    };
    if (!field("server", &e.key.server, &haveServer) && !field("account", &e.key.account, &haveAccount) &&
        !field("token", &e.token, &haveToken)) {
      return Error("not a token file of the game");
    }
  }
  if (!haveServer || !haveAccount || !haveToken || !IsTokenText(e.token)) {
    return Error("not a token file of the game");
  }
  return e;
}

// The entry in the file; none (and no error) when there is no file.
Result<std::optional<FileEntry>> ReadTokenFile(const std::string& path) {
  using R = Result<std::optional<FileEntry>>;
  // Not through a link, and without blocking on a pipe put in its place.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return R(std::nullopt);
    return Error(path + ": " + ErrnoText(errno));
  }
  struct stat st {};
  std::string text, problem;
  if (fstat(fd, &st) != 0) {
    problem = ErrnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    // Anyone else who could read it could use the token, or could have put a token there.
    problem = "others can read or write it; sign in again to replace it";
  } else {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = ErrnoText(errno);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxFileSize) {
        problem = "larger than a token file";
        break;
      }
    }
  }
  close(fd);
  if (!problem.empty()) return Error(path + ": " + problem);
  auto entry = ParseFile(text);
  if (entry.err) return Error(path + ": " + entry.err.Message());
  return R(std::optional<FileEntry>(std::move(entry.value)));
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

Error WriteTokenFile(const std::string& path, const TokenKey& key, const std::string& token) {
  if (path.empty()) return Error("no home folder to keep the token in");
  std::string dir = Folder(path);
  if (Error err = MakePrivateFolder(dir)) return err;
  // 0600 from the first byte: the token is never readable by others, even for a moment.
  return WriteFileSafely(path, FormatFile(key, token), 0600);
}

// Removes the file if it holds the key's token; a file for another key stays.
Error RemoveFromFile(const std::string& path, const TokenKey& key) {
  auto entry = ReadTokenFile(path);
  if (entry.err) return entry.err;
  if (!entry.value || entry.value->key.server != key.server || entry.value->key.account != key.account) {
    return Error();
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Error(path + ": " + ErrnoText(errno));
  return Error();
}

// ---- the secret store ---------------------------------------------------------------------------

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.quelar.Quelar.ScoreToken";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// One conversation with the Secret Service, bounded in time: after the time-out its cancellable
// is cancelled, which ends whatever call is waiting (on a stopped service, or on a prompt that
// nobody sees behind the game) with G_IO_ERROR_CANCELLED.
//
// It opens the service anew rather than keeping libsecret's shared one, so that a service that
// went away since the last call is found again, and runs its signal handling on a main context of
// its own, which it drops at the end.
class SecretSession {
 public:
  explicit SecretSession(std::chrono::milliseconds timeout)
      : timeout_(timeout), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    try {
      watchdog_ = std::thread([this] {
        std::unique_lock lock(mu_);
        if (!done_cv_.wait_for(lock, timeout_, [this] { return done_; })) {
          g_cancellable_cancel(cancellable_.get());
        }
      });
    } catch (const std::system_error&) {
      // Nothing would end a call that hangs, so none is made.
      g_cancellable_cancel(cancellable_.get());
    }
  }
  ~SecretSession() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    service_.reset();
    connection_.reset();
    // What the service or the connection left queued on this context goes with it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  GCancellable* Cancellable() const { return cancellable_.get(); }

  // The service, or an error that says why there is none.
  SecretService* Open(std::string* error) {
    GError* raw = nullptr;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, Cancellable(), &raw));
    if (!connection_) {
      *error = Describe(GErrorPtr(raw));
      return nullptr;
    }
    // The session bus is shared by the whole process, and by default its loss ends the process:
    // the game outlives a bus that goes away.
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, Cancellable(), &raw));
    if (!service_) {
      *error = Describe(GErrorPtr(raw));
      return nullptr;
    }
    return service_.get();
  }

  // One line for a failure; a cancelled call is the time-out.
  std::string Describe(GErrorPtr err) const {
    if (g_cancellable_is_cancelled(cancellable_.get())) {
      return "the secret store did not answer within " + std::to_string((timeout_.count() + 999) / 1000) + " s";
    }
    return std::string("the secret store: ") + (err ? err->message : "unknown failure");
  }

 private:
  std::chrono::milliseconds timeout_;
  GMainContext* context_;
  GPtr<GCancellable> cancellable_;
  GPtr<GDBusConnection> connection_;
  GPtr<SecretService> service_;
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

struct Attributes {
  explicit Attributes(const TokenKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("server"), const_cast<char*>(key.server.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  GHashTable* table;
};

// Runs call(service, attributes, cancellable, &error) in one bounded session. A service that
// cannot be reached, or an error the call leaves, comes back as its one line.
template <typename T, typename Call>
Result<T> InSecretService(const TokenKey& key, std::chrono::milliseconds timeout, Call call) {
  SecretSession session(timeout);
  std::string error;
  SecretService* service = session.Open(&error);
  if (!service) return Error(error);
  Attributes attributes(key);
  GError* raw = nullptr;
  T value = call(service, attributes.table, session.Cancellable(), &raw);
  if (raw) return Error(session.Describe(GErrorPtr(raw)));
  return value;
}

Error StoreInSecretService(const TokenKey& key, const std::string& token, std::chrono::milliseconds timeout) {
  std::string label = "Quelar score server sign-in for " + key.account + " at " + key.server;
  return InSecretService<bool>(
             key, timeout,
             [&](SecretService* service, GHashTable* attributes, GCancellable* c, GError** err) {
               SecretValue* value = secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain");
               bool stored = secret_service_store_sync(service, Schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value, c, err);
               secret_value_unref(value);
               return stored;
             })
      .err;
}

// The token kept for the key; empty when there is none.
Result<std::string> LookUpInSecretService(const TokenKey& key, std::chrono::milliseconds timeout) {
  auto found = InSecretService<std::string>(
      key, timeout, [](SecretService* service, GHashTable* attributes, GCancellable* c, GError** err) {
        SecretValue* value = secret_service_lookup_sync(service, Schema(), attributes, c, err);
        if (!value) return std::string();
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        std::string token(bytes, size);
        secret_value_unref(value);
        return token;
      });
  // What another program put under our key is not sent to a server unless it could be a token.
  if (!found.err && !found.value.empty() && !IsTokenText(found.value)) {
    return Error("the secret store holds no usable token for this account");
  }
  return found;
}

Error ClearInSecretService(const TokenKey& key, std::chrono::milliseconds timeout) {
  return InSecretService<bool>(key, timeout,
                               [](SecretService* service, GHashTable* attributes, GCancellable* c, GError** err) {
                                 return secret_service_clear_sync(service, Schema(), attributes, c, err) != FALSE;
                               })
      .err;
}

TokenAnswer Failed(TokenStore store, std::string why) {
  TokenAnswer a;
  a.store = store;
  a.error = std::move(why);
  return a;
}

Error CheckKey(const TokenKey& key) {
  if (!IsKeyPart(key.server) || !IsKeyPart(key.account)) {
    return Error("a token is kept for one server address and one account name, each on one line");
  }
  return Error();
}

}  // namespace

const char* TokenStoreName(TokenStore store) {
  switch (store) {
    case TokenStore::SecretService:
      return "secret-service";
    case TokenStore::File:
      return "file";
    case TokenStore::None:
      break;
  }
  return "none";
}

std::optional<TokenStore> ParseTokenStore(std::string_view name) {
  for (TokenStore s : {TokenStore::None, TokenStore::SecretService, TokenStore::File}) {
    if (name == TokenStoreName(s)) return s;
  }
  return std::nullopt;
}

std::string TokenFilePath(const TokenStoreOptions& options) {
  if (!options.folder.empty()) return options.folder + "/token";
  std::string base = UserBaseDir("XDG_STATE_HOME", ".local/state");
  return base.empty() ? "" : base + "/quelar/token";
}

TokenAnswer SaveTokenNow(const TokenKey& key, const std::string& token, const TokenStoreOptions& options) {
  if (Error err = CheckKey(key)) return Failed(TokenStore::None, err.Message());
  if (!IsTokenText(token)) {
    return Failed(TokenStore::None,
                  "not a token: printable ASCII without spaces, at most " + std::to_string(kMaxTokenSize) + " bytes");
  }
  const std::string path = TokenFilePath(options);
  std::string notTaken;
  if (options.useSecretService) {
    Error err = StoreInSecretService(key, token, options.timeout);
    if (!err) {
      // An older copy in the file would be a second place to steal it from.
      if (Error left = RemoveFromFile(path, key)) {
        platform::LogLine("an older sign-in token could not be removed: " + left.Message());
      }
      return TokenAnswer{TokenStore::SecretService, "", ""};
    }
    notTaken = err.Message();
  }
  if (Error err = WriteTokenFile(path, key, token)) {
    return Failed(TokenStore::None,
                  (notTaken.empty() ? "" : notTaken + "; ") + "cannot keep the token: " + err.Message());
  }
  if (!notTaken.empty()) {
    platform::LogLine("sign-in token kept in " + path + ", readable by you alone (" + notTaken + ")");
  }
  return TokenAnswer{TokenStore::File, "", ""};
}

TokenAnswer LoadTokenNow(const TokenKey& key, TokenStore where, const TokenStoreOptions& options) {
  if (Error err = CheckKey(key)) return Failed(where, err.Message());
  TokenAnswer a;
  a.store = where;
  if (where == TokenStore::SecretService) {
    auto token = LookUpInSecretService(key, options.timeout);
    if (token.err) return Failed(where, token.err.Message());
    a.token = std::move(token.value);
  } else if (where == TokenStore::File) {
    auto entry = ReadTokenFile(TokenFilePath(options));
    if (entry.err) return Failed(where, entry.err.Message());
    if (entry.value && entry.value->key.server == key.server && entry.value->key.account == key.account) {
      a.token = std::move(entry.value->token);
    }
  }
  return a;
}

TokenAnswer ForgetTokenNow(const TokenKey& key, TokenStore where, const TokenStoreOptions& options) {
  if (Error err = CheckKey(key)) return Failed(where, err.Message());
  std::string why;
  if (where == TokenStore::SecretService) {
    if (Error err = ClearInSecretService(key, options.timeout)) why = err.Message();
  }
  // The file too in any case: a token kept there before the store was used goes as well.
  if (Error err = RemoveFromFile(TokenFilePath(options), key)) {
    why += (why.empty() ? "" : "; ") + err.Message();
  }
  return why.empty() ? TokenAnswer{where, "", ""} : Failed(where, why);
}

Pending<TokenAnswer> SaveToken(TokenKey key, std::string token, TokenStoreOptions options) {
  return Pending<TokenAnswer>::Start([key = std::move(key), token = std::move(token),
                                      options = std::move(options)] { return SaveTokenNow(key, token, options); },
                                     RunOnSecretStoreThread);
}

Pending<TokenAnswer> LoadToken(TokenKey key, TokenStore where, TokenStoreOptions options) {
  return Pending<TokenAnswer>::Start(
      [key = std::move(key), where, options = std::move(options)] { return LoadTokenNow(key, where, options); },
      RunOnSecretStoreThread);
}

Pending<TokenAnswer> ForgetToken(TokenKey key, TokenStore where, TokenStoreOptions options) {
  return Pending<TokenAnswer>::Start(
      [key = std::move(key), where, options = std::move(options)] { return ForgetTokenNow(key, where, options); },
      RunOnSecretStoreThread);
}

}  // namespace quelar::scores
