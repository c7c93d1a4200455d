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
#include "scene/scorescene.h"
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
  bool FocusLost() override { return focusLost; }

 private:
  input::Input& in;
  bool focusLost;
};

}  // namespace

namespace {
std::string& lastGameReplayPath() {
  static std::string path;
  return path;
}
}  // namespace

void KeepLastGameReplay(std::string path) { lastGameReplayPath() = std::move(path); }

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
  h.seed = ticket ? ticket->seed : math::Generator()();
  if (ticket) g->ticket = std::move(ticket->ticket);
  h.startMicros = TickClock().ns / 1000;
  h.heldLeft = rotation->left;
  h.heldRight = rotation->right;
  g->world = std::make_unique<sim::Simulation>(std::move(rotation), platform::Instant{h.startMicros * 1000}, h.seed);
  PlaySounds(g->world->TakeSounds());
  return g;
}

void PlaySounds(const std::vector<sim::SoundRequest>& requests) {
  using K = sim::SoundRequest::Kind;
  for (const auto& r : requests) {
    switch (r.kind) {
      case K::PlayBGM:
        // A track that cannot play leaves the game silent, not stopped.
        if (Error err = audio::PlayBGM(r.name)) platform::LogLine(err.Message());
        break;
      case K::PauseBGM:
        audio::PauseBGM();
        break;
      case K::PlaySE:
        audio::PlaySE(r.name, r.volume);
        break;
      case K::PlayOnceSE:
        audio::PlayOnceSE(r.name, r.volume);
        break;
      case K::StopSE:
        audio::StopSE(r.name);
        break;
      case K::PauseAllSE:
        audio::PauseAllSE();
        break;
      case K::ResumeAllSE:
        audio::ResumeAllSE();
        break;
      case K::SetBGMVolume:
        audio::SetBGMVolume(audio::musicVolume * r.volume);
        break;
    }
  }
}

Error gameScene::Update(GameState& state) {
  const uint64_t focusLosses = platform::FocusLosses();
  const bool focusLost = focusLosses != focusLossesSeen;
  focusLossesSeen = focusLosses;

  if (record.ticks.empty()) record.header.inputMode = static_cast<uint8_t>(state.Input->Mode);
  LiveControls live(*state.Input, focusLost);
  sim::TickRecord tick;
  tick.draws = static_cast<uint32_t>(world->Draws());
  sim::RecordingControls controls(live, tick);
  platform::Instant now = TickClock();
  tick.clockMicros = now.ns / 1000;
  world->Update(controls, now);
  if (!recorded) {
    record.ticks.push_back(tick);
    if (world->gameOver) finishRecord();
  }
  if (!world->paused) pausedFrame = platform::Image();
  PlaySounds(world->TakeSounds());
  if (world->Continued()) {
    state.SceneManager->GoTo(NewScoreScene(world->Score, FinishedRun{ticket, replayFile}));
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
        std::vector<uint8_t> bytes = sim::WriteReplay(replay);
        if (!path.empty()) {
          if (Error err = SaveReplayFile(path, bytes)) platform::LogLine(err.Message());
        }
        return bytes;
      });
  replayFile = make->get_future().share();
  scores::RunOnScoreThread([make] { (*make)(); });
}

Result<sim::Replay> LoadReplay(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Error("cannot open the replay " + path);
  constexpr std::streamoff maxFile = 16 << 20;
  // Sized by the file, not by the bound: a replay is a few kilobytes, and this runs at every
  // game's end.
  const std::streamoff size = in.tellg();
  if (size < 0) return Error("cannot read the replay " + path);
  if (size > maxFile) return Error(path + ": not a replay this game can read: too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  bytes.resize(static_cast<size_t>(in.gcount()));
  auto r = sim::ReadReplay(bytes);
  if (r.err) return Error(path + ": " + r.err.Message());
  return r;
}

}  // namespace quelar::scene
