#include "scene/scorescene.h"

#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "sim/damage.h"
#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/resources.h"
#include "scene/scorelist.h"
#include "scene/titlescene.h"
#include "scores/scoreboard.h"

namespace quelar::scene {

namespace {

using platform::Key;

constexpr size_t maxNameLength = 15;

void AppendUTF8(std::string* s, char32_t c) {
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (c >> 6)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (c >> 12)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (c >> 18)));
    s->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Removes the last whole character: its lead byte and the continuation bytes after it.
void RemoveLastCharacter(std::string* s) {
  if (s->empty()) return;
  size_t i = s->size() - 1;
  size_t stop = s->size() >= 4 ? s->size() - 4 : 0;
  while (i > stop && (static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80) i--;
  // A run of stray continuation bytes without a lead byte goes one byte at a time.
  if ((static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80) i = s->size() - 1;
  s->erase(i);
}

class ScoreScene : public Scene {
 public:
  // The game is over when this scene is made, so its points no longer change.
  explicit ScoreScene(std::shared_ptr<sim::Score> s)
      : score_(std::move(s)), finalText_("Final Score: " + std::to_string(score_->Points)) {}
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  bool TakesTyping() const override { return name.size() < maxNameLength; }

 private:
  void Leave(GameState& state);

  std::shared_ptr<sim::Score> score_;
  const std::string finalText_;
  std::vector<char32_t> runes;  // the characters typed since the previous tick, reused every tick
  std::string name;
  std::string errCom;  // the error line under the list; empty when nothing went wrong
  std::optional<std::vector<std::string>> scoreLines;
  const char* caption = "";
  bool newHigScore = false;  // the final score earns a place: the name field and Enter are offered
  scores::ListFetch fetch;
  scores::Submission submission;
  int shownLoginFailures = 0;
};

void ScoreScene::Leave(GameState& state) {
  audio::PauseBGM();
  audio::PlayBGM("Mars.ogg");
  state.SceneManager->GoTo(NewTitleScene());
}

Error ScoreScene::Update(GameState& state) {
  // Each request's answer lands on a later tick; the error line says what the latest failure was.
  scores::KeepLoggedIn();
  if (scores::FailedLogins() != shownLoginFailures) {
    shownLoginFailures = scores::FailedLogins();
    if (!scores::LoginTrouble().ok()) errCom = scores::ErrorText(scores::LoginTrouble());
  }

  if (!scoreLines) {
    scores::Outcome failed;
    if (auto list = fetch.Poll(&failed)) {
      const std::vector<scores::score>& entries = *list;
      newHigScore = scores::EarnsPlace(entries, score_->Points);
      scoreLines = FormatScoreLines(entries);
      caption = scores::ScoreListCaption();
    } else if (!failed.ok()) {
      errCom = scores::ErrorText(failed);
    }
  }

  // One submission per release of Enter, none while one is on its way.
  if (newHigScore && platform::IsKeyJustReleased(Key::Enter) && scores::CanSubmit()) {
    submission.Start(score_->Points, score_->Hit, score_->Duration, name);
  }
  if (auto sent = submission.Poll()) {
    if (sent->ok()) {
      Leave(state);
    } else {
      errCom = scores::ErrorText(*sent);
    }
  }

  if (platform::IsKeyJustReleased(Key::Escape) ||
      (!newHigScore && (platform::IsKeyJustReleased(Key::Space) ||
                        platform::IsKeyJustReleased(Key::Enter) ||
                        anyGamepadVirtualButtonJustPressed(*state.Input)))) {
    Leave(state);
  }

  // After a sending whose outcome is unknown, the name stays as it went until Enter settles it.
  runes.clear();
  platform::AppendInputChars(&runes);
  if (name.size() < maxNameLength && !submission.NameLocked()) {
    for (char32_t c : runes) AppendUTF8(&name, c);
  }
  if (platform::IsKeyJustReleased(Key::Backspace) && !name.empty() && !submission.NameLocked()) {
    RemoveLastCharacter(&name);
  }
  return Error();
}

void ScoreScene::Draw(platform::Image& screen) {
  platform::DrawText(screen, finalText_, arcadeFont, CenteredX(finalText_, fontSize), 175,
                     platform::RGBA{255, 0, 0, 255});
  if (newHigScore) {
    std::string u;
    if (name.size() < maxNameLength) u.assign(maxNameLength - name.size(), '_');
    std::string field = "Name:" + name + u;
    platform::DrawText(screen, field, arcadeFont, CenteredX(field, fontSize), 283,
                       platform::RGBA{255, 0, 0, 255});
  }
  if (!errCom.empty()) {
    platform::DrawText(screen, errCom, scoreFont, CenteredX(errCom, scoreFontSize), 533,
                       platform::RGBA{255, 255, 255, 255});
  }
  if (scoreLines) {
    drawScoreCaption(screen, caption);
    drawScores(screen, *scoreLines);
  }
}

}  // namespace

std::unique_ptr<Scene> NewScoreScene(std::shared_ptr<sim::Score> score) {
  return std::make_unique<ScoreScene>(std::move(score));
}

}  // namespace quelar::scene
