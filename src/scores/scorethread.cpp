#include "scores/scorethread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/log.h"

namespace quelar::scores {

namespace {

struct WorkerThread {
  explicit WorkerThread(const char* n) : name(n) {}
  const char* name;
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  bool running = false;  // a piece of work is under way
  bool started = false;
};

// Made once and never destroyed: the thread may still be inside a request when the process
// ends, and must not find its queue torn down by the exit.
WorkerThread& ScoreThread() {
  static auto* t = new WorkerThread{"score"};
  return *t;
}

WorkerThread& SecretStoreThread() {
  static auto* t = new WorkerThread{"secret store"};
  return *t;
}

void Loop(WorkerThread& t) {
  std::unique_lock lock(t.mu);
  for (;;) {
    t.wake.wait(lock, [&] { return !t.queue.empty(); });
    auto work = std::move(t.queue.front());
    t.queue.pop_front();
    t.running = true;
    lock.unlock();
    work();
    work = nullptr;  // what the work held goes before the thread counts as idle
    lock.lock();
    t.running = false;
    if (t.queue.empty()) t.idle.notify_all();
  }
}

void Run(WorkerThread& t, std::function<void()> work) {
  std::lock_guard lock(t.mu);
  t.queue.push_back(std::move(work));
  if (!t.started) {
    t.started = true;
    try {
      std::thread([&t] { Loop(t); }).detach();
    } catch (const std::system_error& e) {
      // Without the thread its answers never arrive; the game itself plays on.
      platform::LogLine(std::string("cannot start the ") + t.name + " thread: " + e.what());
    }
  }
  t.wake.notify_one();
}

}  // namespace

void RunOnScoreThread(std::function<void()> work) { Run(ScoreThread(), std::move(work)); }

void RunOnSecretStoreThread(std::function<void()> work) { Run(SecretStoreThread(), std::move(work)); }

namespace {

bool WaitForIdle(WorkerThread& t, std::chrono::milliseconds limit) {
  std::unique_lock lock(t.mu);
  return t.idle.wait_for(lock, limit, [&] { return t.queue.empty() && !t.running; });
}

}  // namespace

bool WaitForScoreThreadIdle(std::chrono::milliseconds limit) { return WaitForIdle(ScoreThread(), limit); }

bool WaitForSecretStoreThreadIdle(std::chrono::milliseconds limit) { return WaitForIdle(SecretStoreThread(), limit); }

}  // namespace quelar::scores
