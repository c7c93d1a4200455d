// Saves the settings on a thread of its own. A save syncs the file to disk, which on a busy disk
// may take long, and a toggle on the game's tick must not wait for it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"
#include "settings/settings.h"

namespace quelar::settings {

class Writer {
 public:
  using SaveFunction = std::function<Error(const std::string& path, const Settings& settings)>;
  // Told of each save that failed, on the writer's thread. The settings room links no log: the
  // game says where the line goes.
  using FailureFunction = std::function<void(const Error& err)>;

  // Saves to path with save: settings::Save, unless a test stands in for the disk.
  Writer(std::string path, FailureFunction failed, SaveFunction save = settings::Save);
  // Finishes the save under way and the one asked for after it.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Asks for the settings to be saved and returns at once. Asks made while a save is being
  // written come to one save, of the latest settings, after it. A failed save goes to `failed`.
  void Save(const Settings& settings);
  // Waits until the settings last asked for are saved, or have failed.
  void Flush();

 private:
  void run();

  std::string path_;
  FailureFunction failed_;
  SaveFunction save_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Settings> pending_;  // asked for, not yet being written
  bool writing_ = false, stop_ = false;
  std::thread thread_;  // started by the first ask: a game that never toggles has none
};

}  // namespace quelar::settings
