#include "scores/scorethread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/log.h"

namespace quelar::scores {

namespace {

struct ScoreThread {
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  bool running = false;  // a piece of work is under way
  bool started = false;
};

// Made once and never destroyed: the thread may still be inside a request when the process
// ends, and must not find its queue torn down by the exit.
ScoreThread& Thread() {
  static auto* t = new ScoreThread;
  return *t;
}

void Loop(ScoreThread& t) {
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

}  // namespace

void RunOnScoreThread(std::function<void()> work) {
  ScoreThread& t = Thread();
  std::lock_guard lock(t.mu);
  t.queue.push_back(std::move(work));
  if (!t.started) {
    t.started = true;
    try {
      std::thread([&t] { Loop(t); }).detach();
    } catch (const std::system_error& e) {
      // Without the thread the lists never arrive; the game itself plays on.
      platform::LogLine(std::string("cannot start the score thread: ") + e.what());
    }
  }
  t.wake.notify_one();
}

bool WaitForScoreThreadIdle(std::chrono::milliseconds limit) {
  ScoreThread& t = Thread();
  std::unique_lock lock(t.mu);
  return t.idle.wait_for(lock, limit, [&] { return t.queue.empty() && !t.running; });
}

}  // namespace quelar::scores
