#include "server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "admin.h"
#include "auth.h"
#include "log.h"
#include "metrics.h"
#include "routes.h"
#include "top_list.h"
#include "validate.h"

namespace quelar::server {
namespace {

constexpr std::size_t kMaxQueuedPasswordChecks = 16;
// Checks one network (an IPv4 address, an IPv6 /56) may have waiting or running: a crowd of one
// customer's addresses then holds two places, and every other network finds room.
constexpr std::size_t kMaxPasswordChecksPerNetwork = 2;
constexpr std::size_t kMaxQueuedSubmissions = 256;
// A monitor asks every few seconds; more waiting than this means the database hangs, which the
// ones already waiting will tell.
constexpr std::size_t kMaxQueuedHealthChecks = 4;

}  // namespace

struct ScoreServer::Impl {
  Impl(ServerConfig c, std::unique_ptr<storage::Storage> s, std::FILE* l)
      : config(std::move(c)),
        storage(std::move(s)),
        log(l),
        top(config.list_size, config.versions, config.require_replay),
        routes(config, *storage, top, log, Argon2idHasher(),
               {[this](std::function<void()> job, const std::string& group) {
                  return password_checks.Submit(std::move(job), group);
                },
                [this](std::function<void()> job) { return submissions.Submit(std::move(job)); },
                [this](std::function<void()> job) { return proofs.Submit(std::move(job)); }}),
        front(
            WithRouteBodies(config.front, config.max_run_ns), config.trusted_proxies,
            [this](const HttpRequest& q, Respond r) { routes.Handle(q, r); }, log, &metrics),
        password_checks(HashWorkers(config.hash_workers), kMaxQueuedPasswordChecks, kMaxPasswordChecksPerNetwork),
        submissions(config.storage_workers, kMaxQueuedSubmissions),
        proofs(config.proof_workers, static_cast<std::size_t>(config.proof_queue)),
        admin([this](std::string_view path, Respond r) { Admin(path, std::move(r)); }),
        health_checks(1, kMaxQueuedHealthChecks) {}

  // The operator's listener: health from a trivial read of the database, on a thread of its own
  // so that a database that hangs holds neither the players' threads nor /metrics.
  void Admin(std::string_view path, const Respond& respond) {
    if (path == "/healthz") {
      bool queued = health_checks.Submit([this, respond] {
        try {
          storage->FindUser("");
          respond(Text(200, "ok"));
        } catch (const std::exception&) {
          respond(Text(503, "the database does not answer"));
        }
      });
      if (!queued) respond(Text(503, "a health check is already waiting"));
      return;
    }
    if (path == "/metrics") {
      HttpResponse r;
      r.body = metrics.Render({front.open_connections(), password_checks.queued(), log.dropped()});
      r.content_type = "text/plain; version=0.0.4; charset=utf-8";
      return respond(std::move(r));
    }
    respond(Text(404, "not found"));
  }

  // Scores stored by other instances on a shared database reach the list by announcement, and by a
  // re-read now and then in case one went missing.
  void Watch() {
    storage->Watch({[this](const storage::StoredScore& s) { top.Insert(s); }, [this] { top.Merge(*storage); },
                    [this](bool reachable, const std::string& why) {
                      routes.SetStorageAway(!reachable);
                      log.Line(reachable ? std::string("storage: the database is reachable again")
                                         : "storage: the database is out of reach, answering 503 to logins and "
                                           "scores: " +
                                               Printable(why));
                    },
                    [this] {
                      // Another process hid or showed something: look at the audit table now.
                      std::lock_guard lock(reread_mu);
                      moderation_pending = true;
                      reread_cv.notify_all();
                    }});
    try {
      last_audit = storage->LastAuditId();
    } catch (const std::exception&) {
      // Out of reach at the start: the first look that succeeds rebuilds the lists.
      last_audit = -1;
    }
    // Every second: a moderation change (seen by the audit table's newest id, which every engine
    // has) rebuilds the lists, so that a hidden score leaves every instance within a second. Every
    // reread_seconds: the lists are read again for scores whose announcement went missing.
    rereader = std::thread([this] {
      std::unique_lock lock(reread_mu);
      int seconds = 0;
      for (;;) {
        reread_cv.wait_for(lock, std::chrono::seconds(1), [&] { return reread_stop || moderation_pending; });
        if (reread_stop) return;
        moderation_pending = false;
        const bool reread = config.reread_seconds > 0 && ++seconds >= config.reread_seconds;
        if (reread) seconds = 0;
        lock.unlock();
        try {
          const std::int64_t audit = storage->LastAuditId();
          if (audit != last_audit) {
            top.Load(*storage);
            last_audit = audit;
            log.Line("moderation: the lists were rebuilt (audit row " + std::to_string(audit) + ")");
          } else if (reread) {
            top.Merge(*storage);
          }
          // Replays that found the proof queue full, or that a restart left waiting.
          if (reread) routes.ProveWaiting();
        } catch (const std::exception&) {
          // A database out of reach was logged as such; the next round tries again.
        }
        lock.lock();
      }
    });
  }

  void StopWatching() {
    storage->Watch({});
    {
      std::lock_guard lock(reread_mu);
      reread_stop = true;
    }
    reread_cv.notify_all();
    if (rereader.joinable()) rereader.join();
  }

  // Declared in the order they must be built; they go in reverse: the pools (whose jobs hold
  // connections) before the front, the front before the log, the storage last.
  ServerConfig config;
  std::unique_ptr<storage::Storage> storage;
  Log log;
  Metrics metrics;
  TopList top;
  // The pools below run the routes' jobs; they stop before the routes go.
  Routes routes;
  HttpFront front;
  WorkerPool password_checks;
  WorkerPool submissions;
  WorkerPool proofs;
  // The health checks answer through the admin listener's loop, so they go first.
  AdminListener admin;
  WorkerPool health_checks;
  std::mutex reread_mu;
  std::condition_variable reread_cv;
  bool reread_stop = false;
  bool moderation_pending = false;
  std::int64_t last_audit = 0;  // the audit row the lists were last built after; the rereader's
  std::thread rereader;
};

ScoreServer::ScoreServer(ServerConfig config, std::unique_ptr<storage::Storage> storage, std::FILE* log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(storage), log)) {}

ScoreServer::~ScoreServer() { impl_->StopWatching(); }

bool ScoreServer::Bind(std::string* error) {
  Impl& m = *impl_;
  if (!InitCrypto()) {
    *error = "libsodium failed to start";
    return false;
  }
  try {
    m.top.Load(*m.storage);
    m.routes.Start();
    m.Watch();
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  if (!m.front.Bind(m.config.host, m.config.port, m.config.cert_path, m.config.key_path, error)) return false;
  return m.config.admin_host.empty() || m.admin.Bind(m.config.admin_host, m.config.admin_port, error);
}

int ScoreServer::admin_port() const { return impl_->admin.port(); }

int ScoreServer::port() const { return impl_->front.port(); }

int ScoreServer::threads() const { return impl_->front.threads(); }

int ScoreServer::hash_workers() const { return impl_->password_checks.threads(); }

bool ScoreServer::Run() {
  impl_->admin.Start();
  impl_->front.Run();
  impl_->admin.Stop();
  impl_->health_checks.Stop();
  impl_->StopWatching();
  impl_->password_checks.Stop();
  impl_->submissions.Stop();
  impl_->routes.StopProofs();
  impl_->proofs.Stop();
  impl_->log.Flush();
  return true;
}

void ScoreServer::Stop() { impl_->front.Stop(); }

bool ScoreServer::ReloadCertificate() {
  Impl& m = *impl_;
  std::string error;
  if (m.front.ReloadTls(m.config.cert_path, m.config.key_path, &error)) {
    m.log.Line("quelar-scored: reloaded the certificate and key");
    return true;
  }
  m.log.Line("quelar-scored: kept the old certificate and key: " + Printable(error));
  return false;
}

void ScoreServer::LogLine(const std::string& text) { impl_->log.Line(text); }

}  // namespace quelar::server
