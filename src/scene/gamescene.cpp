/*
 * Runs one game tick by tick and records it so that it can be replayed. newGameScene fixes the
 * seed, start time and held rotation in the record's header and builds the simulation from the
 * same values. Update then feeds the simulation through controls that also get the tick's record,
 * keeps that record until the game is over, and plays the requested sounds. When the game ends,
 * finishRecord adds the result and hands encoding and saving to the score thread. The score scene
 * receives the replay as a shared future.
 */
#include "scene/gamescene.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <utility>

#include "audio/audio.h"
#include "common/safefile.h"
#include "input/input.h"
#include "math/math.h"
#include "platform/log.h"
#include "platform/window.h"
#include "scores/localscores.h"
#include "scores/scorethread.h"
#include "settings/commandline.h"

namespace quelar::scene {

namespace {

// The keyboard and pads as the game asks them. Each answer is asked of the Input when the game
// asks for it, not before: some queries move the Input's device mode on.
class LiveControls : public sim::Controls {
 public:
  LiveControls(input::Input& input, bool focusLost) : in(input), focusLost(focusLost) {}
  bool IsFireJustPressed() override { return in.IsFireJustPressed(); }
  bool IsContinueJustPressed() override { return in.IsContinueJustPressed(); }
  bool IsThrustJustPressed() override { return in.IsThrustJustPressed(); }
  bool IsThrustJustReleased() override { return in.IsThrustJustReleased(); }
  bool IsRetroThrustJustPressed() override { return in.IsRetroThrustJustPressed(); }
  bool IsRetroThrustJustReleased() override { return in.IsRetroThrustJustReleased(); }
  bool IsRotateRightJustPressed() override { return in.IsRotateRightJustPressed(); }
  bool IsRotateRightJustReleased() override { return in.IsRotateRightJustReleased(); }
  bool IsRotateLeftJustPressed() override { return in.IsRotateLeftJustPressed(); }
  bool IsRotateLeftJustReleased() override { return in.IsRotateLeftJustReleased(); }
  bool IsPauseJustPressed() override { return in.IsPauseJustPressed(); }
  bool IsThrustPressed() override { return in.IsThrustPressed(); }
  bool IsRetroThrustPressed() override { return in.IsRetroThrustPressed(); }
  bool IsRotateRightPressed() override { return in.IsRotateRightPressed(); }
  bool IsRotateLeftPressed() override { return in.IsRotateLeftPressed(); }
  // Fixed for the whole tick, unlike the queries above, which go to the Input at each call.
  bool FocusLost() override { return focusLost; }

 private:
  input::Input& in;
  bool focusLost;
};

}  // namespace

namespace {
// Empty until KeepLastGameReplay sets it, and an empty path means no file is written.
std::string& lastGameReplayPath() {
  static std::string path;
  return path;
}
}  // namespace

void KeepLastGameReplay(std::string path) { lastGameReplayPath() = std::move(path); }

// Integer division drops the odd nanoseconds: 1234567 becomes 1234000, so dividing by 1000 for the
// record and multiplying back loses nothing.
platform::Instant TickClock() { return platform::Instant{platform::Now().ns / 1000 * 1000}; }

std::string LastGameReplayPath() {
  std::string list = scores::DefaultLocalListPath();
  if (list.empty()) return "";
  return std::filesystem::path(list).replace_filename("last-game.qrp").string();
}

Error SaveReplay(const std::string& path, const sim::Replay& replay) {
  return SaveReplayFile(path, sim::WriteReplay(replay));
}

Error SaveReplayFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  // A folder that cannot be made shows as the write's own error below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // A replay holds nothing private and is there to be shared.
  return WriteFileSafely(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644);
}

std::unique_ptr<Scene> newGameScene(std::shared_ptr<sim::HeldRotation> rotation,
                                    std::optional<scores::RunTicket> ticket) {
  auto g = std::make_unique<gameScene>();
  // Losses before the game began are the title's.
  g->focusLossesSeen = platform::FocusLosses();
  sim::ReplayHeader& h = g->record.header;
  h.family = sim::BuildFamily();
  h.gameVersion = settings::VersionText();
  // The seed goes into the header first and the simulation is built from the header, so the two
  // cannot differ.
  h.seed = ticket ? ticket->seed : math::Generator()();
  if (ticket) g->ticket = std::move(ticket->ticket);
  h.startMicros = TickClock().ns / 1000;
  // Both flags must be read before rotation is moved into the simulation below, which leaves this
  // pointer null.
  h.heldLeft = rotation->left;
  h.heldRight = rotation->right;
  g->world = std::make_unique<sim::Simulation>(std::move(rotation), platform::Instant{h.startMicros * 1000}, h.seed);
  PlaySounds(g->world->TakeSounds());
  return g;
}

void gameScene::ShowKeys(const input::Input& in, bool newcomer) {
  using input::Action;
  continueText = "PRESS " + in.KeyName(Action::Continue) + " or Button(B) to continue";
  std::string pauseKeys;
  for (platform::Key k : in.Bindings.Keys(Action::Pause)) {
    pauseKeys += platform::KeyLabel(k) + ", ";
  }
  // Cuts the trailing comma and space. With no key bound the unsigned size wraps to a huge count,
  // and substr just yields an empty string.
  resumeText = "PRESS " + pauseKeys.substr(0, pauseKeys.size() - 2) + " OR START TO RESUME";
  // Cleared before the early return, so a later call for a player who is no newcomer removes an
  // old hint.
  controlsHint.clear();
  if (!newcomer) return;
  controlsHint = {
      in.KeyName(Action::Thrust) + " THRUST   " + in.KeyName(Action::RetroThrust) + " RETRO   " +
          in.KeyName(Action::TurnLeft) + "/" + in.KeyName(Action::TurnRight) + " TURN",
      in.KeyName(Action::Fire) + " FIRE   " + in.KeyName(Action::Pause) + " PAUSE   PAD: A FIRES",
  };
}

Error gameScene::Update(GameState& state) {
  // Comparing counts catches a loss that came between two ticks; several in that gap are reported
  // as one.
  const uint64_t focusLosses = platform::FocusLosses();
  const bool focusLost = focusLosses != focusLossesSeen;
  focusLossesSeen = focusLosses;

  // Must come before the world's update, whose queries can change the mode. Once a tick is kept,
  // the header's mode stays fixed.
  if (record.ticks.empty()) record.header.inputMode = static_cast<uint8_t>(state.Input->Mode);
  LiveControls live(*state.Input, focusLost);
  sim::TickRecord tick;
  // Read before the update, so it is the count with which this tick begins.
  tick.draws = static_cast<uint32_t>(world->Draws());
  sim::RecordingControls controls(live, tick);
  platform::Instant now = TickClock();
  tick.clockMicros = now.ns / 1000;
  const bool wasPaused = world->paused;
  world->Update(controls, now);
  // The tick that ends the game is still kept; finishRecord then sets recorded, so later ticks are
  // left out and it runs only once.
  if (!recorded) {
    sim::KeepTick(record, tick, wasPaused, world->paused);
    if (world->gameOver) finishRecord();
  }
  if (!world->paused) pausedFrame = platform::Image();
  PlaySounds(world->TakeSounds());
  if (world->Continued()) {
    // The future may still be unfinished here, as the score thread works independently of this
    // change of scene.
    state.SceneManager->GoTo(next::Score{world->Score, FinishedRun{ticket, replayFile}});
  }
  return Error();
}

void gameScene::finishRecord() {
  recorded = true;
  record.header.points = world->Score->Points;
  record.header.hits = world->Score->Hit;
  record.header.durationNanos = world->Score->Duration;
  // Coding and writing the file wait for the score thread, not the frame.
  auto make =
      std::make_shared<std::packaged_task<std::vector<uint8_t>()>>([replay = record, path = lastGameReplayPath()] {
        // Works on copies of the record and path, so the scene may be gone by now. A failed write
        // is only logged, and the bytes still reach whoever waits on the future.
        std::vector<uint8_t> bytes = sim::WriteReplay(replay);
        if (!path.empty()) {
          if (Error err = SaveReplayFile(path, bytes)) platform::LogLine(err.Message());
        }
        return bytes;
      });
  replayFile = make->get_future().share();
  // The captured shared pointer keeps the task alive until it has run, and lets the lambda be
  // copied although a packaged_task cannot be.
  scores::RunOnScoreThread([make] { (*make)(); });
}

}  // namespace quelar::scene
