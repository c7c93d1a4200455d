/*
 * Lets the player change which keys drive the game's actions. On each tick Update either moves the
 * highlight, acts on the highlighted place or, while a key is awaited, leaves everything to
 * capture, which offers the new key to the bindings and words the outcome. A change is saved at
 * once through the scene manager. Draw and PictureKey get no game state, so they work from a copy
 * of the bindings that Update renews as its last step.
 */
#include "scene/keysscene.h"

#include <functional>
#include <optional>
#include <string>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/menu.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace {

using input::Action;
using input::MenuKey;
using platform::Key;

constexpr int kActionRows = static_cast<int>(input::kActionCount);
// A row below kActionRows is cast straight to an Action, so the two extra rows must stay behind
// the actions. With 5 actions they would be rows 5 and 6 of 7.
constexpr int kDefaultsRow = kActionRows, kBackRow = kActionRows + 1, kRows = kActionRows + 2;
constexpr int kFirstRowY = 180;
constexpr int kRowPitch = 46;
constexpr int kLabelX = 70;
constexpr int kSlotX[2] = {500, 790};
// The box starts 8 pixels left of its text, so the 16 added here leave 8 on the right as well.
constexpr int kSlotWidth = 8 * fontSize + 16;  // labels are at most 8 characters

class KeysScene : public Scene {
 public:
  explicit KeysScene(const input::Bindings& now) : shownBindings(now) {}
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  // While it waits for a key, M must reach it rather than mute the game.
  bool TakesTyping() const override { return capturing; }
  std::optional<uint64_t> PictureKey() const override;

 private:
  void capture(GameState& state);

  int row = 0;
  // Keeps its value while the highlight passes over DEFAULTS and BACK, which have no slots.
  size_t slot = 0;
  bool capturing = false;
  std::string message;
  input::Bindings shownBindings;  // as of the last tick, for Draw
};

// What the screen says after a key was pressed for action `mine`.
std::string bindMessage(Key k, Action mine, const input::BindOutcome& o) {
  using Outcome = input::BindOutcome;
  const std::string key = platform::KeyLabel(k);
  const std::string other(input::ActionLabel(o.other));
  switch (o.kind) {
    case Outcome::Unchanged:
      return key + " IS ALREADY " + std::string(input::ActionLabel(mine));
    case Outcome::Bound:
      return key + " IS NOW " + std::string(input::ActionLabel(mine));
    case Outcome::Swapped:
      return key + " CAME FROM " + other + ", WHICH NOW HAS " + platform::KeyLabel(o.given);
    case Outcome::Moved:
      return key + " MOVED FROM " + other;
    case Outcome::Refused:
      return key + " IS THE ONLY KEY OF " + other;
    case Outcome::NotAllowed:
      return "CTRL AND M KEEP THEIR OWN MEANING";
    case Outcome::TitleKey:
      return "FIRE STARTS ON THE TITLE: NOT O OR Q";
  }
  return "";
}

// Runs in place of the menu while a key is awaited. The Enter that began the wait is not bound by
// it: its press was new on the tick before, so if it is still held its duration has passed 1.
void KeysScene::capture(GameState& state) {
  input::Bindings& bindings = state.Input->Bindings;
  // Escape (or the pad's B, as a pad can bind no key) cancels rather than binds; held Control
  // is a hot-key on its way (Ctrl+F), not a choice.
  if (state.Input->IsMenuJustPressed(MenuKey::Back)) {
    capturing = false;
    message = "NOTHING CHANGED";
    return;
  }
  if (platform::IsKeyPressed(Key::Control)) return;
  // Takes the first newly pressed key in the order of the Key enum. Whatever the outcome the loop
  // ends there, so two keys pressed on the same tick give one binding, not two.
  for (int i = 0; i < static_cast<int>(Key::Count); i++) {
    const Key k = static_cast<Key>(i);
    if (k == Key::Control || platform::KeyPressDuration(k) != 1) continue;
    input::BindOutcome o = bindings.Bind(static_cast<Action>(row), slot, k);
    message = bindMessage(k, static_cast<Action>(row), o);
    if (o.kind == input::BindOutcome::NotAllowed || o.kind == input::BindOutcome::TitleKey) {
      return;  // still waiting for a key
    }
    capturing = false;
    if (o.kind != input::BindOutcome::Unchanged && o.kind != input::BindOutcome::Refused) {
      state.SceneManager->SaveSettings();
    }
    return;
  }
}

Error KeysScene::Update(GameState& state) {
  input::Input& in = *state.Input;
  if (capturing) {
    capture(state);
  } else if (in.IsMenuJustPressed(MenuKey::Back)) {
    state.SceneManager->GoTo(next::Options{});
  } else if (in.IsMenuJustPressed(MenuKey::Up)) {
    // Adding kRows before the remainder keeps the result from going negative: Up from row 0 gives
    // kRows - 1, the BACK row.
    row = (row + kRows - 1) % kRows;
  } else if (in.IsMenuJustPressed(MenuKey::Down)) {
    row = (row + 1) % kRows;
  } else if (in.IsMenuJustPressed(MenuKey::Left)) {
    slot = 0;
  } else if (in.IsMenuJustPressed(MenuKey::Right)) {
    slot = 1;
  } else if (in.IsMenuJustPressed(MenuKey::Accept)) {
    if (row < kActionRows) {
      capturing = true;
      message =
          "PRESS A KEY FOR " + std::string(input::ActionLabel(static_cast<Action>(row))) + "  (ESC OR PAD B CANCELS)";
    } else if (row == kDefaultsRow) {
      in.Bindings.Reset();
      message = "THE GAME'S OWN KEYS ARE BACK";
      state.SceneManager->SaveSettings();
    } else {
      state.SceneManager->GoTo(next::Options{});
    }
  } else if (row < kActionRows && slot == 1 &&
             (platform::KeyPressDuration(Key::Delete) == 1 || platform::KeyPressDuration(Key::Backspace) == 1)) {
    // Reached with the second slot highlighted only, so this never empties an action's first slot.
    in.Bindings.ClearSecond(static_cast<Action>(row));
    state.SceneManager->SaveSettings();
  }
  // Must stay after the branches: copied any earlier, a new key would show one tick late.
  shownBindings = in.Bindings;
  return Error();
}

void KeysScene::Draw(platform::Image& screen) {
  drawMenuBackdrop(screen);
  drawMenuHeading(screen, "KEYS", 120);
  for (int i = 0; i < kRows; i++) {
    const int y = kFirstRowY + i * kRowPitch;
    const bool isChosen = i == row;
    const platform::RGBA colour = isChosen ? menuChosen : menuOther;
    if (isChosen) platform::DrawText(screen, ">", arcadeFont, kLabelX - 44, y, menuMark);
    if (i >= kActionRows) {
      platform::DrawText(screen, i == kDefaultsRow ? "DEFAULTS" : "BACK", arcadeFont, kLabelX, y, colour);
      continue;
    }
    const auto action = static_cast<Action>(i);
    platform::DrawText(screen, input::ActionLabel(action), arcadeFont, kLabelX, y, colour);
    const auto& keys = shownBindings.Keys(action);
    for (size_t s = 0; s < input::kKeysPerAction; s++) {
      const bool here = isChosen && s == slot;
      if (here) {
        // Text stands on baseline y, so the box reaches 6 pixels past the letters' height above
        // and below. Row 2 has its baseline at 180 + 2 * 46 = 272.
        fillRect(screen, kSlotX[s] - 8, y - fontSize - 6, kSlotWidth, fontSize + 12,
                 capturing ? platform::RGBA{200, 0, 0, 255} : platform::RGBA{90, 0, 0, 255});
      }
      std::string label = capturing && here ? "?" : s < keys.size() ? platform::KeyLabel(keys[s]) : "-";
      platform::DrawText(screen, label, arcadeFont, kSlotX[s], y,
                         here ? menuChosen : (s < keys.size() ? colour : menuHint));
    }
  }
  drawHintLine(screen, message, 600, menuChosen);
  drawHintLine(screen, "ARROWS: CHOOSE   ENTER: SET KEY   DELETE: CLEAR 2ND", 640);
  drawHintLine(screen, "ESC: BACK   A KEY OF ANOTHER ACTION SWAPS WITH IT", 672);
}

// Hashes what Draw reads, so the key changes along with the picture. Anything new that Draw
// depends on must be added here too.
std::optional<uint64_t> KeysScene::PictureKey() const {
  std::string drawn =
      std::to_string(row) + "|" + std::to_string(slot) + "|" + std::to_string(capturing) + "|" + message + "|";
  for (int i = 0; i < kActionRows; i++) {
    for (Key k : shownBindings.Keys(static_cast<Action>(i))) {
      drawn += std::to_string(static_cast<int>(k)) + ",";
    }
    // Closes each action's list, so that a key moving to the next action alters the text: "5,||"
    // becomes "|5,|".
    drawn += "|";
  }
  return std::hash<std::string>{}(drawn);
}

}  // namespace

std::unique_ptr<Scene> NewKeysScene(const input::Bindings& now) { return std::make_unique<KeysScene>(now); }

}  // namespace quelar::scene
