#include "scene/titlescene.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/keytexts.h"
#include "scene/replayfiles.h"
#include "scene/resources.h"
#include "scene/scorelist.h"
#include "scores/scoreboard.h"

namespace quelar::scene {

namespace {

using platform::Key;

// The title's tiles drift one of their pixels left and one down every this many ticks.
constexpr int64_t kTicksPerDriftStep = 4;

// How to open the options, in the top right corner, where no other text of the title stands.
constexpr std::string_view kOptionsLine = "OPTIONS: O OR PAD BACK";

class TitleScene : public Scene {
 public:
  explicit TitleScene(const input::Input* in) {
    if (in) startPrompt = StartPrompt(*in);
  }
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  // The tiles move one of their pixels every fourth tick; the texts change only when the list
  // arrives.
  std::optional<uint64_t> PictureKey() const override {
    return static_cast<uint64_t>(count / kTicksPerDriftStep) << 1 | (scoreLines ? 1U : 0U);
  }

 private:
  void startGame(GameState& state);

  std::string startPrompt = "PRESS SPACE TO START";
  int64_t count = 0;
  int64_t idleSince = 0;  // the tick of the last key or button held
  std::optional<std::vector<std::string>> scoreLines;
  const char* caption = "";
  scores::ListFetch fetch;
  // The run shown after 20 s idle, looked for once the list has arrived.
  scores::Pending<std::shared_ptr<const ShownRun>> finding;
  std::shared_ptr<const ShownRun> shown;
};

void drawTitleBackground(platform::Image& screen, int64_t t) {
  const int64_t w = background.Width(), h = background.Height();
  // Tiles land at 70 % of their size. The drift moves them up to w - 1 pixels left, so the
  // columns must reach across the screen from there; rows start one tile above the top and move
  // down by up to h - 1, so one row more than the screen holds covers it from the very first tick.
  constexpr double kTileScale = 0.7;
  const int64_t columns =
      static_cast<int64_t>(std::ceil((ScreenWidth / kTileScale + static_cast<double>(w - 1)) / static_cast<double>(w)));
  const int64_t rows = static_cast<int64_t>(std::ceil(ScreenHeight / kTileScale / static_cast<double>(h))) + 1;
  // C++ division truncates and % keeps the dividend's sign, which is the drift we want.
  const int64_t dx = (-t / kTicksPerDriftStep) % w;
  const int64_t dy = (t / kTicksPerDriftStep) % h;
  for (int64_t i = 0; i < columns * rows; i++) {
    platform::DrawImageOptions op;
    op.geoM.Translate(static_cast<double>((i % columns) * w + dx), static_cast<double>((i / columns - 1) * h + dy));
    op.geoM.Scale(kTileScale, kTileScale);
    screen.DrawImage(background, op);
  }
}

// How long the title waits without input before it shows the best run.
constexpr int64_t kAttractAfterTicks = 20 * 60;

bool anyKeyHeld() {
  for (int k = 0; k < static_cast<int>(platform::Key::Count); k++) {
    if (platform::IsKeyPressed(static_cast<platform::Key>(k))) return true;
  }
  return false;
}

void drawLogo(platform::Image& screen, const std::string& text) {
  int x = CenteredX(text, titleFontSize);
  platform::DrawText(screen, text, titleFont, x, 175, platform::RGBA{128, 0, 0, 200});
  platform::DrawText(screen, text, titleFont, x + 10, 175, platform::RGBA{128, 128, 128, 200});
}

Error TitleScene::Update(GameState& state) {
  // The list is public: it is fetched whatever becomes of the login, which is made here so that
  // a token is ready when a game ends, and with it a run ticket for the next game.
  scores::Session& session = state.SceneManager->Account().Scores();
  session.KeepLoggedIn();
  session.KeepRunTicketReady();
  if (!scoreLines) {
    if (auto list = fetch.Poll(session)) {
      scoreLines = FormatScoreLines(*list);
      caption = session.ListCaption();
      finding = FindShownRun(*list, session.Settings());
    }
  }
  if (auto found = finding.Take()) shown = std::move(*found);

  count++;

  // After 20 s without a key or a button, the best run of the list plays in place of the title.
  if (anyKeyHeld() || state.Input->GamepadIDButtonPressed() >= 0) idleSince = count;
  if (count - idleSince >= kAttractAfterTicks && shown) {
    state.SceneManager->GoTo(next::Replay{shown->replay, shown->name, true});
    return Error();
  }

  if (state.Input->IsActionKeyJustPressed(input::Action::Fire)) {
    startGame(state);
    return Error();
  }
  if (platform::KeyPressDuration(Key::Q) == 1) {
    state.SceneManager->Exit();
  }
  if (platform::KeyPressDuration(Key::O) == 1 || state.Input->IsMenuJustPressed(input::MenuKey::Select)) {
    state.SceneManager->GoTo(next::Options{});
    return Error();
  }
  if (anyGamepadVirtualButtonJustPressed(*state.Input)) {
    startGame(state);
    return Error();
  }
  auto& pad = state.Input->GamepadConfig;
  // A chosen pad that has been unplugged stays chosen, so that it plays on if it comes back under
  // its id; a press on a connected pad meanwhile chooses that one, which is how it comes back
  // under another id.
  if (pad.IsGamepadIDInitialized() && pad.IsGamepadConnected()) return Error();

  int id = state.Input->GamepadIDButtonPressed();
  if (id < 0) return Error();
  pad.SetGamepadID(id);
  if (!pad.NeedsConfiguration()) return Error();
  state.SceneManager->GoTo(next::PadMapping{id, false});
  return Error();
}

void TitleScene::startGame(GameState& state) {
  state.SceneManager->GoTo(next::Game{state.SceneManager->Account().Scores().TakeRunTicket()});
}

void TitleScene::Draw(platform::Image& screen) {
  drawTitleBackground(screen, count);
  drawLogo(screen, "QUELAR");
  platform::DrawText(screen, startPrompt, arcadeFont, CenteredX(startPrompt, fontSize), 253,
                     platform::RGBA{128, 0, 0, 255});
  platform::DrawText(screen, kOptionsLine, scoreFont,
                     ScreenWidth - 20 - static_cast<int>(kOptionsLine.size()) * scoreFontSize, 40,
                     platform::RGBA{128, 128, 128, 255});
  platform::DrawText(screen, "PRESS Q TO EXIT", arcadeFont, 20, 680, platform::RGBA{128, 128, 128, 255});
  if (scoreLines) {
    drawScoreCaption(screen, caption);
    drawScores(screen, *scoreLines);
  }
}

}  // namespace

std::unique_ptr<Scene> NewTitleScene(const input::Input* in) { return std::make_unique<TitleScene>(in); }

}  // namespace quelar::scene
