/*
 * Passes settings to one background thread through a single slot, pending_, guarded by mu_. Save
 * overwrites the slot, run empties it and writes with the lock released, and Flush waits for both
 * slot and write to clear.
 */
#include "settings/writer.h"

#include <utility>

namespace quelar::settings {

Writer::Writer(std::string path, FailureFunction failed, SaveFunction save)
    : path_(std::move(path)), failed_(std::move(failed)), save_(std::move(save)) {}

Writer::~Writer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Writer::Save(const Settings& settings) {
  std::lock_guard lock(mu_);
  pending_ = settings;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void Writer::Flush() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !pending_ && !writing_; });
}

void Writer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || stop_; });
    // Only an empty slot ends the thread, so an ask still pending at destruction is written first.
    if (!pending_) return;
    Settings settings = *std::exchange(pending_, std::nullopt);
    // Set before unlocking, or Flush would see an empty slot and return mid-save.
    writing_ = true;
    lock.unlock();
    // A settings file that cannot be written costs the player the setting next time, not this
    // game.
    if (Error err = save_(path_, settings)) failed_(err);
    lock.lock();
    writing_ = false;
    cv_.notify_all();
  }
}

}  // namespace quelar::settings
