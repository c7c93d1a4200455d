#include "scene/optionsscene.h"

#include <algorithm>
#include <array>
#include <string>

#include "audio/audio.h"
#include "input/input.h"
#include "platform/text.h"
#include "platform/window.h"
#include "scene/menu.h"
#include "scene/resources.h"

namespace quelar::scene {

namespace {

using input::MenuKey;

enum Entry { Music, Effects, FullScreen, Keys, Pad, Online, Back, EntryCount };
constexpr std::array<std::string_view, EntryCount> kEntryNames = {"MUSIC", "EFFECTS", "FULL SCREEN", "KEYS",
                                                                  "PAD",   "ONLINE",  "BACK"};

constexpr int kVolumeStep = 10;
constexpr int kFirstRowY = 235;
constexpr int kRowPitch = 54;
constexpr int kLabelX = 210;
constexpr int kValueX = 600;
constexpr size_t kOnlineValueLength = 14;  // what fits right of kValueX
// The volume bar: one cell per step.
constexpr int kCellWidth = 18, kCellGap = 4, kCellHeight = 26;

// The next volume up or down, on the steps of 10 (a value from the file between two steps goes to
// the nearer one in that direction).
int stepVolume(int v, int direction) {
  int next = direction > 0 ? v / kVolumeStep * kVolumeStep + kVolumeStep
                           : (v + kVolumeStep - 1) / kVolumeStep * kVolumeStep - kVolumeStep;
  return std::clamp(next, 0, settings::kMaxVolume);
}

class OptionsScene : public Scene {
 public:
  Error Update(GameState& state) override;
  void Draw(platform::Image& screen) override;
  std::optional<uint64_t> PictureKey() const override {
    return static_cast<uint64_t>(chosen) | static_cast<uint64_t>(music) << 4 | static_cast<uint64_t>(effects) << 12 |
           static_cast<uint64_t>(fullscreen) << 20 |
           (static_cast<uint64_t>(padState) << 21 ^ std::hash<std::string>{}(online) << 23);
  }

 private:
  void change(GameState& state, int direction);
  void open(GameState& state);

  int chosen = Music;
  // What the rows show, as of the last tick (Draw has no state to ask).
  int music = settings::kMaxVolume, effects = settings::kMaxVolume;
  bool fullscreen = false;
  enum { NoPad, StandardPad, MappedPad } padState = NoPad;
  std::string online = "OFF";  // the ONLINE row's value: OFF, NOT SIGNED IN or the name
  bool shown = false;
};

// Sets the chosen volume; direction 0 goes up a step, and from the top round to silence (a pad
// has one button to change it with).
void setVolume(settings::Settings& s, int entry, int direction) {
  int& v = entry == Music ? s.MusicVolume : s.EffectsVolume;
  v = direction == 0 && v >= settings::kMaxVolume ? 0 : stepVolume(v, direction == 0 ? 1 : direction);
  const double level = v / static_cast<double>(settings::kMaxVolume);
  if (entry == Music) {
    audio::SetMusicLevel(level);
  } else {
    audio::SetEffectsLevel(level);
    // The player hears the new level at once, on a sound of play.
    audio::PlaySE("laser.ogg", 1);
  }
}

void OptionsScene::change(GameState& state, int direction) {
  settings::Settings& s = state.SceneManager->Settings();
  switch (chosen) {
    case Music:
    case Effects:
      setVolume(s, chosen, direction);
      break;
    case FullScreen:
      platform::SetFullscreen(!platform::IsFullscreen());
      s.Fullscreen = platform::IsFullscreen();
      break;
    default:
      return;
  }
  state.SceneManager->SaveSettings();
}

void OptionsScene::open(GameState& state) {
  switch (chosen) {
    case Music:
    case Effects:
    case FullScreen:
      change(state, 0);
      break;
    case Keys:
      state.SceneManager->GoTo(next::Keys{});
      break;
    case Pad:
      if (padState == MappedPad) {
        state.SceneManager->GoTo(next::PadMapping{state.Input->GamepadConfig.GamepadID(), true});
      }
      break;
    case Online:
      state.SceneManager->GoTo(next::Online{});
      break;
    case Back:
      state.SceneManager->GoTo(next::Title{});
      break;
  }
}

Error OptionsScene::Update(GameState& state) {
  input::Input& in = *state.Input;
  if (in.IsMenuJustPressed(MenuKey::Back)) {
    state.SceneManager->GoTo(next::Title{});
  } else if (in.IsMenuJustPressed(MenuKey::Up)) {
    chosen = (chosen + EntryCount - 1) % EntryCount;
  } else if (in.IsMenuJustPressed(MenuKey::Down)) {
    chosen = (chosen + 1) % EntryCount;
  } else if (in.IsMenuJustPressed(MenuKey::Left)) {
    change(state, -1);
  } else if (in.IsMenuJustPressed(MenuKey::Right)) {
    change(state, 1);
  } else if (in.IsMenuJustPressed(MenuKey::Accept)) {
    open(state);
  }
  const settings::Settings& s = state.SceneManager->Settings();
  music = s.MusicVolume;
  effects = s.EffectsVolume;
  fullscreen = platform::IsFullscreen();
  const auto& pad = in.GamepadConfig;
  const scene::Account& account = state.SceneManager->Account();
  online = account.Scores().Online() ? account.SignedInAs() : "OFF";
  if (online.empty()) online = "NOT SIGNED IN";
  if (online.size() > kOnlineValueLength) online = online.substr(0, kOnlineValueLength - 1) + ".";
  padState = !pad.IsGamepadIDInitialized() ? NoPad : pad.NeedsConfiguration() ? MappedPad : StandardPad;
  shown = true;
  return Error();
}

void drawVolume(platform::Image& screen, int volume, int y, bool isChosen) {
  const int cells = settings::kMaxVolume / kVolumeStep;
  for (int i = 0; i < cells; i++) {
    bool lit = i < volume / kVolumeStep;
    fillRect(screen, kValueX + i * (kCellWidth + kCellGap), y - kCellHeight, kCellWidth, kCellHeight,
             lit ? (isChosen ? menuMark : platform::RGBA{120, 0, 0, 255}) : platform::RGBA{60, 60, 60, 255});
  }
  std::string number = std::to_string(volume);
  platform::DrawText(screen, number, arcadeFont, kValueX + cells * (kCellWidth + kCellGap) + 16, y,
                     isChosen ? menuChosen : menuOther);
}

void OptionsScene::Draw(platform::Image& screen) {
  drawMenuBackdrop(screen);
  drawMenuHeading(screen, "OPTIONS", 140);
  if (!shown) {
    // Before the first tick (the fade in) the rows show what the next tick will read; the
    // screen's own values are not known yet, so the defaults stand in for them.
    music = audio::MusicLevel() * settings::kMaxVolume + 0.5;
    effects = audio::EffectsLevel() * settings::kMaxVolume + 0.5;
    fullscreen = platform::IsFullscreen();
  }
  for (int i = 0; i < EntryCount; i++) {
    const int y = kFirstRowY + i * kRowPitch;
    const bool isChosen = i == chosen;
    const platform::RGBA colour = isChosen ? menuChosen : menuOther;
    if (isChosen) platform::DrawText(screen, ">", arcadeFont, kLabelX - 48, y, menuMark);
    platform::DrawText(screen, kEntryNames[i], arcadeFont, kLabelX, y, colour);
    switch (i) {
      case Music:
        drawVolume(screen, music, y, isChosen);
        break;
      case Effects:
        drawVolume(screen, effects, y, isChosen);
        break;
      case FullScreen:
        platform::DrawText(screen, fullscreen ? "ON" : "OFF", arcadeFont, kValueX, y, colour);
        break;
      case Pad:
        platform::DrawText(screen,
                           padState == MappedPad     ? "MAP BUTTONS"
                           : padState == StandardPad ? "READY"
                                                     : "NONE",
                           arcadeFont, kValueX, y, colour);
        break;
      case Online:
        platform::DrawText(screen, online, arcadeFont, kValueX, y, colour);
        break;
      default:
        break;
    }
  }
  drawHintLine(screen, "ARROWS: CHOOSE, CHANGE   ENTER: OPEN   ESC: BACK", 635);
  drawHintLine(screen, "PAD: D-PAD MOVES   A: CHANGE, OPEN   B: BACK", 670);
}

}  // namespace

std::unique_ptr<Scene> NewOptionsScene() { return std::make_unique<OptionsScene>(); }

}  // namespace quelar::scene
