// Replay files as the screens use them: the run the title's attract mode shows, read from the list
// on this computer or fetched from the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "scores/scoreclient.h"
#include "scores/scorethread.h"
#include "sim/replay.h"

namespace quelar::scene {

// A run the title can show: its replay and the name of its entry.
struct ShownRun {
  sim::Replay replay;
  std::string name;
};

// Finds, off the game thread, the run the title shows of the list it shows (fetched from where
// `from` points): the best proven entry of an online list whose replay the server serves and this
// build plays, else the best entry of the list on this computer with a replay this build plays;
// none when there is no such run. A replay that cannot be read or played here is refused with one
// log line and not asked for again.
scores::Pending<std::shared_ptr<const ShownRun>> FindShownRun(const std::vector<scores::score>& list,
                                                              const scores::ScoreServerSettings& from);

}  // namespace quelar::scene
