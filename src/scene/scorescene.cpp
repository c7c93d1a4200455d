#include "scene/scorescene.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/menu.h"
#include "scene/resources.h"
#include "scene/scorelist.h"
#include "scene/textfield.h"
#include "scores/scoreboard.h"
#include "sim/damage.h"

namespace quelar::scene {

namespace {

using platform::Key;

constexpr size_t maxNameLength = 15;

// The pad's letter grid: four rows of characters a name may hold, and a row of actions.
constexpr std::string_view kGridRows[] = {"ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ0123", "456789-.'"};
constexpr int kCharRows = 4;
enum GridAction { GridSpace, GridErase, GridDone, GridLeave, GridActions };
constexpr std::string_view kGridActionNames[GridActions] = {"SPACE", "ERASE", "DONE", "LEAVE"};
constexpr int kGridRowCount = kCharRows + 1;
constexpr int kGridColumns = 10;
constexpr int kCellPitch = 64, kGridX = (ScreenWidth - kGridColumns * kCellPitch) / 2;
constexpr int kGridFirstY = 375, kGridRowPitch = 44, kGridActionY = 585;
constexpr int kActionCell = 160, kActionGap = 16;
constexpr int kActionsX = (ScreenWidth - GridActions * kActionCell - (GridActions - 1) * kActionGap) / 2;
constexpr int kHintY = 100;  // above the final score, where no other text of the screen stands

int rowLength(int row) { return row < kCharRows ? static_cast<int>(kGridRows[row].size()) : GridActions; }

class ScoreScene : public Scene {
 public:
  // The game is over when this scene is made, so its points no longer change.
  explicit ScoreScene(next::Score s)
      : score_(std::move(s.score)),
        run_(std::move(s.run)),
        finalText_("Final Score: " + std::to_string(score_->Points)) {
    if (s.waitingName) {
      name = std::move(*s.waitingName);
      sendWhenSignedIn = true;
      counted = true;  // the game was counted when its score was first shown
    }
  }
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  // Only the name field takes typing, and it is shown only for a score that earns a place.
  bool TakesTyping() const override { return newHigScore && name.size() < maxNameLength; }

 private:
  void Leave(GameState& state);
  // To the ONLINE screen's sign-in, saying why; the score waits and comes back with its name.
  void SignInFirst(GameState& state, std::string reason);
  // The grid's move and press for this tick; answers true when the player chose to submit.
  bool updateGrid(GameState& state, bool* leave);
  void type(std::string_view text);
  // This tick's typed characters and Backspace, into the name field.
  void typeFromKeyboard();
  // The name stays as sent while its sending's outcome is unknown, and as asked while it waits.
  bool nameLocked() const { return submission.NameLocked() || heldForSignIn; }
  void drawGrid(platform::Image& screen);

  std::shared_ptr<sim::Score> score_;
  const FinishedRun run_;
  const std::string finalText_;
  std::vector<char32_t> runes;  // the characters typed since the previous tick, reused every tick
  std::string name;
  bool sendWhenSignedIn = false;  // back from the sign-in: the score goes once the list is here
  bool heldForSignIn = false;     // asked to send while the kept sign-in was still on its way
  std::string errCom;             // the error line under the list; empty when nothing went wrong
  std::optional<std::vector<std::string>> scoreLines;
  const char* caption = "";
  bool newHigScore = false;  // the final score earns a place: the name field and Enter are offered
  scores::ListFetch fetch;
  scores::Submission submission;
  int shownLoginFailures = 0;
  bool counted = false;
  bool gridShown = false;  // a pad was the last device while the name field is offered
  int gridRow = 0, gridColumn = 0;
};

void ScoreScene::type(std::string_view text) {
  if (name.size() < maxNameLength && !nameLocked()) name += text;
}

bool ScoreScene::updateGrid(GameState& state, bool* leave) {
  using input::MenuKey;
  input::Input& in = *state.Input;
  if (in.IsMenuJustPressed(MenuKey::Up) || in.IsMenuJustPressed(MenuKey::Down)) {
    const int from = gridRow;
    const int step = in.IsMenuJustPressed(MenuKey::Up) ? kGridRowCount - 1 : 1;
    gridRow = (gridRow + step) % kGridRowCount;
    // The action row is four wide cells under ten narrow ones: keep to what stands above or below.
    if (from == kCharRows) gridColumn = gridColumn * kGridColumns / GridActions;
    if (gridRow == kCharRows) gridColumn = gridColumn * GridActions / kGridColumns;
    gridColumn = std::min(gridColumn, rowLength(gridRow) - 1);
  }
  if (in.IsMenuJustPressed(MenuKey::Left)) {
    gridColumn = (gridColumn + rowLength(gridRow) - 1) % rowLength(gridRow);
  }
  if (in.IsMenuJustPressed(MenuKey::Right)) gridColumn = (gridColumn + 1) % rowLength(gridRow);

  bool submit = in.IsMenuJustPressed(MenuKey::Start);
  *leave = in.IsMenuJustPressed(MenuKey::Select);
  if (in.IsMenuJustPressed(MenuKey::Back) && !nameLocked()) RemoveLastCharacter(&name);
  if (in.IsMenuJustPressed(MenuKey::Accept)) {
    if (gridRow < kCharRows) {
      type(kGridRows[gridRow].substr(static_cast<size_t>(gridColumn), 1));
    } else {
      switch (gridColumn) {
        case GridSpace:
          type(" ");
          break;
        case GridErase:
          if (!nameLocked()) RemoveLastCharacter(&name);
          break;
        case GridDone:
          submit = true;
          break;
        default:
          *leave = true;
          break;
      }
    }
  }
  return submit;
}

void ScoreScene::SignInFirst(GameState& state, std::string reason) {
  state.SceneManager->GoTo(next::SignIn{std::move(reason), next::Score{score_, run_, name}});
}

void ScoreScene::Leave(GameState& state) { state.SceneManager->GoTo(next::Title{}); }

Error ScoreScene::Update(GameState& state) {
  if (!counted) {
    // A finished game: after a few the controls hint has done its work.
    counted = true;
    state.SceneManager->Settings().FinishedGames++;
    state.SceneManager->SaveSettings();
  }
  // Each request's answer lands on a later tick; the error line says what the latest failure was.
  Account& account = state.SceneManager->Account();
  scores::Session& session = account.Scores();
  session.KeepLoggedIn();
  if (session.FailedLogins() != shownLoginFailures) {
    shownLoginFailures = session.FailedLogins();
    if (const scores::Outcome trouble = session.LoginTrouble(); !trouble.ok()) errCom = scores::ErrorText(trouble);
  }

  if (!scoreLines) {
    scores::Outcome failed;
    if (auto list = fetch.Poll(session, &failed)) {
      const std::vector<scores::score>& entries = *list;
      newHigScore = session.EarnsPlace(entries, score_->Points);
      scoreLines = FormatScoreLines(entries);
      caption = session.ListCaption();
    } else if (!failed.ok()) {
      errCom = scores::ErrorText(failed);
    }
  }

  // The pad types on its grid where a keyboard would type.
  gridShown = newHigScore && state.Input->LastDevice() == input::Mode::GamePad;
  bool padSubmit = false, padLeave = false;
  if (gridShown) padSubmit = updateGrid(state, &padLeave);

  // One submission per release of Enter, none while one is on its way. Online without a sign-in
  // (and no password of the environment's to log in with), Enter leads to the sign-in.
  // While the kept sign-in is still being looked up or refreshed (a slow secret store at the
  // start), Enter holds the score until it is known, rather than asking for a sign-in it has.
  const bool asked = newHigScore && (platform::IsKeyJustReleased(Key::Enter) || padSubmit);
  const bool settling = account.Settling();
  if (asked && settling && !submission.InFlight()) heldForSignIn = true;
  const bool held = heldForSignIn && !settling;
  const bool waiting = newHigScore && sendWhenSignedIn && !submission.InFlight();
  if (settling) {
    // the score goes on a later tick
  } else if ((asked || held || waiting) && session.CanSubmit()) {
    sendWhenSignedIn = heldForSignIn = false;
    submission.Start(session, score_->Points, score_->Hit, score_->Duration, name, run_.ticket, run_.replay);
  } else if ((asked || held) && !session.CanLogInAlone()) {
    heldForSignIn = false;
    SignInFirst(state, "Sign in to send your score");
    return Error();
  }
  if (auto sent = submission.Poll()) {
    if (sent->ended) account.TokenEnded(*sent->ended);
    if (sent->outcome.ok()) {
      Leave(state);
    } else if (sent->outcome.failure == scores::ScoreFailure::TokenExpired && !session.CanLogInAlone()) {
      SignInFirst(state, "Your sign-in has ended: sign in again");
      return Error();
    } else {
      errCom = scores::ErrorText(sent->outcome);
    }
  }

  if (platform::IsKeyJustReleased(Key::Escape) || padLeave ||
      (!newHigScore && (platform::IsKeyJustReleased(Key::Space) || platform::IsKeyJustReleased(Key::Enter) ||
                        anyGamepadVirtualButtonJustPressed(*state.Input)))) {
    Leave(state);
  }

  if (newHigScore) typeFromKeyboard();
  return Error();
}

void ScoreScene::typeFromKeyboard() {
  // After a sending whose outcome is unknown, the name stays as it went until Enter settles it.
  runes.clear();
  platform::AppendInputChars(&runes);
  if (name.size() < maxNameLength && !nameLocked()) {
    for (char32_t c : runes) AppendUTF8(&name, c);
  }
  if (platform::IsKeyJustReleased(Key::Backspace) && !name.empty() && !nameLocked()) {
    RemoveLastCharacter(&name);
  }
}

void ScoreScene::Draw(platform::Image& screen) {
  platform::DrawText(screen, finalText_, arcadeFont, CenteredX(finalText_, fontSize), 175,
                     platform::RGBA{255, 0, 0, 255});
  if (newHigScore) {
    std::string u;
    if (name.size() < maxNameLength) u.assign(maxNameLength - name.size(), '_');
    std::string field = "Name:" + name + u;
    platform::DrawText(screen, field, arcadeFont, CenteredX(field, fontSize), 283, platform::RGBA{255, 0, 0, 255});
  }
  if (!errCom.empty()) {
    platform::DrawText(screen, errCom, scoreFont, CenteredX(errCom, scoreFontSize), 533,
                       platform::RGBA{255, 255, 255, 255});
  }
  std::string_view hint;
  if (gridShown) {
    drawGrid(screen);
    hint = "A TYPES   B ERASES   START SAVES   BACK LEAVES";
  } else {
    if (scoreLines) {
      drawScoreCaption(screen, caption);
      drawScores(screen, *scoreLines);
    }
    if (newHigScore) {
      hint = "TYPE YOUR NAME   ENTER SAVES   ESC SKIPS";
    } else if (scoreLines) {
      hint = "SPACE, ENTER, ESC OR A PAD BUTTON GOES ON";
    }
  }
  drawHintLine(screen, hint, kHintY, platform::RGBA{200, 200, 200, 255});
}

// In place of the list while it shows: the list is back once the name is sent or the keyboard
// takes over.
void ScoreScene::drawGrid(platform::Image& screen) {
  const platform::RGBA chosenCell{128, 0, 0, 255};
  for (int row = 0; row < kCharRows; row++) {
    const int y = kGridFirstY + row * kGridRowPitch;
    for (int c = 0; c < rowLength(row); c++) {
      const int x = kGridX + c * kCellPitch;
      const bool chosen = row == gridRow && c == gridColumn;
      if (chosen) {
        fillRect(screen, x + 4, y - fontSize - 6, kCellPitch - 8, fontSize + 12, chosenCell);
      }
      platform::DrawText(screen, kGridRows[row].substr(static_cast<size_t>(c), 1), arcadeFont,
                         x + (kCellPitch - fontSize) / 2, y, chosen ? menuChosen : menuOther);
    }
  }
  for (int a = 0; a < GridActions; a++) {
    const int x = kActionsX + a * (kActionCell + kActionGap);
    const bool chosen = gridRow == kCharRows && a == gridColumn;
    if (chosen) {
      fillRect(screen, x, kGridActionY - fontSize - 6, kActionCell, fontSize + 12, chosenCell);
    }
    const std::string_view label = kGridActionNames[a];
    platform::DrawText(screen, label, arcadeFont, x + (kActionCell - static_cast<int>(label.size()) * fontSize) / 2,
                       kGridActionY, chosen ? menuChosen : menuOther);
  }
}

}  // namespace

std::unique_ptr<Scene> NewScoreScene(next::Score score) { return std::make_unique<ScoreScene>(std::move(score)); }

}  // namespace quelar::scene
