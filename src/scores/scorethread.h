// The score thread: one background thread that runs the score requests (network exchanges and
// the local list's file work) one after another, so that no tick of the game ever waits on them.
// A scene starts a request and holds its Pending answer; it looks on later ticks and never
// blocks. The thread is never joined: the process may end at any moment, even in the middle of a
// request, and a scene dropped meanwhile simply never reads its answer.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace quelar::scores {

// Queues work for the score thread, which it starts on first use.
void RunOnScoreThread(std::function<void()> work);

// Queues work for the secret-store thread. The desktop's secret store may wait on its user (a
// locked keyring asks for a password), and no score request should wait behind it.
void RunOnSecretStoreThread(std::function<void()> work);

// Tests: waits until nothing is queued or running, at most `limit`; true when idle.
bool WaitForScoreThreadIdle(std::chrono::milliseconds limit);
bool WaitForSecretStoreThreadIdle(std::chrono::milliseconds limit);

// The answer of one request that runs on the score thread (or on another worker thread).
template <typename T>
class Pending {
 public:
  Pending() = default;
  static Pending Start(std::function<T()> work, void (*run)(std::function<void()>) = RunOnScoreThread) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    Pending p;
    p.future_ = task->get_future();
    run([task] { (*task)(); });
    return p;
  }
  // Started and not yet taken.
  bool Active() const { return future_.valid(); }
  // The answer, once, on the first call after it has arrived; never waits.
  std::optional<T> Take() {
    if (!future_.valid() || future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return std::nullopt;
    }
    return future_.get();
  }

 private:
  std::future<T> future_;
};

}  // namespace quelar::scores
