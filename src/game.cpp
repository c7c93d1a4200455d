#include "game.h"

#include "audio/audio.h"
#include "entity/entity.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "scene/resources.h"
#include "scene/titlescene.h"

namespace quelar {

using platform::Key;

namespace {

// A chord counts once, on the tick it becomes complete: the later of its two keys has just gone
// down while the other is held.
bool ChordJustPressed(Key a, Key b) {
  int da = platform::KeyPressDuration(a);
  int db = platform::KeyPressDuration(b);
  return da > 0 && db > 0 && (da == 1 || db == 1);
}

}  // namespace

Error Game::Update() {
  if (!sceneManager) {
    sceneManager = std::make_unique<scene::SceneManager>();
    audio::PlayBGM("Mars.ogg");
    sceneManager->GoTo(scene::NewTitleScene());
  }

  input.Update();

  // Quitting keeps the held-key test: it should work however the keys came down.
  if (platform::IsKeyPressed(Key::Control) && platform::IsKeyPressed(Key::X)) {
    platform::ExitNow(0);
  }
  // Toggles act once per press; acting on every held tick would land on a random state.
  if (ChordJustPressed(Key::Control, Key::F)) {
    platform::SetFullscreen(!platform::IsFullscreen());
  }
  if (platform::KeyPressDuration(Key::M) == 1 && !sceneManager->TakesTyping()) {
    audio::Mute();
  }

  return sceneManager->Update(input);
}

void Game::Draw(platform::Image& screen) { sceneManager->Draw(screen); }

void Game::Layout(int, int, int* screenWidth, int* screenHeight) {
  *screenWidth = scene::ScreenWidth;
  *screenHeight = scene::ScreenHeight;
}

Result<std::unique_ptr<Game>> NewGame() {
  if (Error err = audio::Load()) return err;
  return std::make_unique<Game>();
}

Error Startup() {
  if (Error err = audio::Init()) return err;
  if (Error err = entity::Init()) return err;
  if (Error err = scene::Init()) return err;
  return Error();
}

int Main() {
  if (Error err = Startup()) platform::LogFatal(err.Message());

  platform::SetFullscreen(true);
  platform::SetWindowSize(scene::ScreenWidth, scene::ScreenHeight);
  platform::SetWindowTitle("Quelar");

  auto game = NewGame();
  if (game.err) platform::LogFatal(game.err.Message());

  if (Error err = platform::RunGame(*game.value)) platform::LogFatal(err.Message());
  // A score request may still be under way on its thread: the process ends now, as on Q, rather
  // than wait for it or tear down what it is using.
  platform::ExitNow(0);
}

}  // namespace quelar
