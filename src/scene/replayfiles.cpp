#include "scene/replayfiles.h"

#include <filesystem>
#include <set>
#include <utility>

#include "platform/log.h"
#include "scores/localscores.h"

namespace quelar::scene {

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
    Result<sim::Replay> r = Playable(sim::ReadReplayFile(file), e.Points);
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

}  // namespace quelar::scene
