#include "scene/replayscene.h"

#include <filesystem>
#include <set>
#include <utility>

#include "audio/audio.h"
#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/text.h"
#include "scene/gamescene.h"
#include "scene/resources.h"
#include "scene/textfield.h"
#include "scene/titlescene.h"
#include "scores/localscores.h"
#include "sim/simulation.h"

namespace quelar::scene {

namespace {

using platform::Key;

// The most of a name the caption shows, in bytes.
constexpr size_t kCaptionNameBytes = 16;

constexpr int ticksAfterTheEnd = 3 * sim::ticksPerSecond;

// Any key but the hot-keys (Ctrl+F, Ctrl+X, M), which keep their meaning while a replay plays.
bool anyKeyButHotKeysJustPressed() {
  if (platform::IsKeyPressed(Key::Control)) return false;
  for (int k = 0; k < static_cast<int>(Key::Count); k++) {
    Key key = static_cast<Key>(k);
    if (key == Key::M || key == Key::Control || key == Key::ControlLeft || key == Key::ControlRight) {
      continue;
    }
    if (platform::KeyPressDuration(key) == 1) return true;
  }
  return false;
}

class ReplayScene : public Scene {
 public:
  ReplayScene(sim::Replay r, std::string name, bool attract) : replay(std::move(r)), attract(attract) {
    const sim::ReplayHeader& h = replay.header;
    // An online name may be longer than the caption's room; it is cut between characters.
    while (name.size() > kCaptionNameBytes) RemoveLastCharacter(&name);
    caption = name.empty() ? "REPLAY" : "REPLAY  " + name;
    points = std::to_string(h.points) + " POINTS";
    game = std::make_unique<sim::Simulation>(
        std::make_shared<sim::HeldRotation>(sim::HeldRotation{h.heldLeft, h.heldRight}),
        platform::Instant{h.startMicros * 1000}, h.seed);
    PlaySounds(game->TakeSounds());
  }

  Error Update(GameState& state) override {
    if (attract && (anyKeyButHotKeysJustPressed() || state.Input->GamepadIDButtonPressed() >= 0)) {
      leave(state);
      return Error();
    }
    if (next < replay.ticks.size() && !game->gameOver) {
      const sim::TickRecord& rec = replay.ticks[next++];
      for (uint32_t i = 0; i < rec.draws; i++) game->Drawn();
      sim::RecordedControls controls(rec);
      game->Update(controls, platform::Instant{rec.clockMicros * 1000});
      PlaySounds(game->TakeSounds());
    } else if (++afterEnd == ticksAfterTheEnd) {
      leave(state);
    }
    return Error();
  }

  const std::string& Caption() const { return caption; }

  void Draw(platform::Image& screen) override {
    DrawRecordedGame(screen, *game);
    platform::DrawText(screen, caption, arcadeFont, CenteredX(caption, fontSize), 110,
                       platform::RGBA{255, 210, 0, 255});
    platform::DrawText(screen, points, arcadeFont, CenteredX(points, fontSize), 150, platform::RGBA{255, 210, 0, 255});
  }

 private:
  void leave(GameState& state) {
    if (left) return;
    left = true;
    audio::PauseAllSE();
    audio::PauseBGM();
    if (Error err = audio::PlayBGM("Mars.ogg")) platform::LogLine(err.Message());
    state.SceneManager->GoTo(NewTitleScene(state.Input));
  }

  sim::Replay replay;
  bool attract;
  std::string caption, points;
  std::unique_ptr<sim::Simulation> game;
  size_t next = 0;
  int afterEnd = 0;
  bool left = false;
};

}  // namespace

namespace {

// Which replays were refused, by server and entry, so that each is logged once and not fetched
// again; and the last one fetched, which the title shows again and again. On the score thread
// only.
struct ShownRunCache {
  std::set<std::pair<std::string, int64_t>> refused;
  std::pair<std::string, int64_t> lastKey;
  std::shared_ptr<const ShownRun> last;
};

ShownRunCache& shownRunCache() {
  static ShownRunCache c;
  return c;
}

// The replay if this build plays it as recorded and it reaches the entry's points.
Result<sim::Replay> Playable(Result<sim::Replay> r, uint64_t points) {
  if (r.err) return r.err;
  if (std::string why = sim::CannotPlayHere(r.value.header); !why.empty()) return Error(why);
  if (r.value.header.points != points) return Error("it is not the run of the entry's score");
  return r;
}

std::shared_ptr<const ShownRun> ProvenOnline(const std::vector<scores::score>& list,
                                             const scores::ScoreServerSettings& settings) {
  ShownRunCache& cache = shownRunCache();
  for (const scores::score& e : list) {
    if (!e.Verified || e.Id <= 0) continue;
    const std::pair<std::string, int64_t> key{settings.url, e.Id};
    if (cache.refused.count(key)) continue;
    if (cache.last && cache.lastKey == key) return cache.last;
    scores::ReplayAnswer got = scores::FetchReplay(settings, e.Id);
    // No answer now says nothing against the replay; the local best stands in this time.
    if (got.outcome.failure == scores::ScoreFailure::Unreachable || got.outcome.failure == scores::ScoreFailure::Busy) {
      return nullptr;
    }
    Result<sim::Replay> r =
        got.outcome.ok() ? Playable(sim::ReadReplay(got.file), e.Points) : Error("the server does not serve it");
    if (r.err) {
      cache.refused.insert(key);
      platform::LogLine("the replay of the proven score " + std::to_string(e.Id) + " is not shown: " + r.err.Message());
      continue;
    }
    cache.lastKey = key;
    cache.last = std::make_shared<const ShownRun>(ShownRun{std::move(r.value), e.Name});
    return cache.last;
  }
  return nullptr;
}

std::shared_ptr<const ShownRun> BestKeptHere(const std::vector<scores::score>& list, const std::string& listPath) {
  for (const scores::score& e : list) {
    std::string file = scores::LocalReplayPath(listPath, e.Id);
    // Entries from before replays were kept have none: nothing to say about them.
    if (!std::filesystem::exists(file)) continue;
    Result<sim::Replay> r = Playable(LoadReplay(file), e.Points);
    if (r.err) continue;
    return std::make_shared<const ShownRun>(ShownRun{std::move(r.value), e.Name});
  }
  return nullptr;
}

}  // namespace

scores::Pending<std::shared_ptr<const ShownRun>> FindShownRun(const std::vector<scores::score>& list,
                                                              const scores::ScoreServerSettings& from) {
  return scores::Pending<std::shared_ptr<const ShownRun>>::Start(
      [list, settings = from]() -> std::shared_ptr<const ShownRun> {
        if (settings.url.empty()) return BestKeptHere(list, settings.localFile);
        if (auto run = ProvenOnline(list, settings)) return run;
        // Online, the list on this computer is only read, never made.
        const std::string here = scores::DefaultLocalListPath();
        if (here.empty() || !std::filesystem::exists(here)) return nullptr;
        scores::ListAnswer local = scores::ReadLocalList(here);
        return local.list ? BestKeptHere(*local.list, here) : nullptr;
      });
}

bool ShowsReplay(const Scene* scene) { return dynamic_cast<const ReplayScene*>(scene) != nullptr; }

std::string ReplayCaption(const Scene* scene) {
  auto* shown = dynamic_cast<const ReplayScene*>(scene);
  return shown ? shown->Caption() : "";
}

std::unique_ptr<Scene> NewReplayScene(sim::Replay replay, std::string name, bool attract) {
  return std::make_unique<ReplayScene>(std::move(replay), std::move(name), attract);
}

}  // namespace quelar::scene
