#include "scene/gamepadscene.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "input/input.h"
#include "platform/keyboard.h"
#include "platform/text.h"
#include "scene/resources.h"
#include "sim/loop.h"

namespace quelar::scene {

namespace {

using input::virtualGamepadButton;
using input::VirtualGamepadButtons;

// Each line names the game action its virtual button triggers in play.
const char* ActionLabel(virtualGamepadButton b) {
  switch (b) {
    case input::virtualGamepadButtonLeft:
    case input::virtualGamepadButtonFrontLeft:
      return "ROTATE LEFT";
    case input::virtualGamepadButtonRight:
    case input::virtualGamepadButtonFrontRight:
      return "ROTATE RIGHT";
    case input::virtualGamepadButtonUp:
    case input::virtualGamepadButtonFrontBottomRight:
      return "THRUST";
    case input::virtualGamepadButtonDown:
    case input::virtualGamepadButtonFrontBottomLeft:
      return "RETRO THRUST";
    case input::virtualGamepadButtonButtonA:
      return "FIRE";
    case input::virtualGamepadButtonButtonB:
      return "CONTINUE";
  }
  return "";
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class GamepadScene : public Scene {
 public:
  GamepadScene(int id, bool fromOptions) : gamepadID(id), fromOptions(fromOptions) {}
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  // The configuration text fills the top left.
  std::pair<int, int> MuteMarkAt() const override { return {900, 680}; }

 private:
  void Leave(GameState& state) {
    if (fromOptions) {
      state.SceneManager->GoTo(next::Options{});
      return;
    }
    state.SceneManager->GoTo(next::Title{});
  }

  int gamepadID;
  bool fromOptions;
  std::optional<input::gamepadConfig> before;  // the mapping to go back to on Escape
  size_t currentIndex = 0;
  int countAfterSetting = 0;
  std::optional<std::vector<std::string>> buttonStates;
};

Error GamepadScene::Update(GameState& state) {
  auto& config = state.Input->GamepadConfig;
  if (fromOptions && !before) before = config;
  if (currentIndex == 0) config.Reset();

  if (platform::KeyPressDuration(platform::Key::Escape) == 1) {
    if (before) {
      config = *before;
    } else {
      config.Reset();
      config.ResetGamepadID();
    }
    Leave(state);
    return Error();
  }

  if (!buttonStates) buttonStates.emplace(VirtualGamepadButtons.size());
  for (size_t i = 0; i < VirtualGamepadButtons.size(); i++) {
    if (i < currentIndex) {
      (*buttonStates)[i] = Upper(config.ButtonName(VirtualGamepadButtons[i]));
    } else if (i == currentIndex) {
      (*buttonStates)[i].assign(1, '_');
    } else {
      (*buttonStates)[i].clear();
    }
  }

  if (countAfterSetting > 0) {
    countAfterSetting--;
    if (countAfterSetting == 0) Leave(state);
    return Error();
  }

  if (config.Scan(VirtualGamepadButtons[currentIndex])) {
    currentIndex++;
    if (currentIndex == VirtualGamepadButtons.size()) countAfterSetting = sim::ticksPerSecond;
  }
  return Error();
}

void GamepadScene::Draw(platform::Image& screen) {
  screen.Fill(platform::RGBA{0, 0, 0, 255});
  if (!buttonStates) return;

  // Ten lines with a blank line after each would run off the 700-pixel screen, so the button
  // lines follow one another directly.
  std::string text = "GAMEPAD CONFIGURATION\n(PRESS ESC TO CANCEL)\n\n\n";
  for (size_t i = 0; i < VirtualGamepadButtons.size(); i++) {
    std::string label = std::string(ActionLabel(VirtualGamepadButtons[i])) + ":";
    label.resize(14, ' ');
    text += label + (*buttonStates)[i] + "\n";
  }
  text += "\n\n";
  text += currentIndex == VirtualGamepadButtons.size() ? "OK!" : "";
  // The first baseline sits one line below the 16-pixel margin, so that the heading's glyphs
  // (which stand wholly above their baseline) start at the margin instead of off the screen.
  platform::DrawText(screen, text, arcadeFont, 16, 16 + fontSize, platform::RGBA{255, 255, 255, 255});
}

}  // namespace

std::unique_ptr<Scene> NewGamepadScene(int gamepadID, bool fromOptions) {
  return std::make_unique<GamepadScene>(gamepadID, fromOptions);
}

}  // namespace quelar::scene
