#include "game.h"

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "entity/entity.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "scene/gamescene.h"
#include "scene/gameview.h"
#include "scene/replayfiles.h"
#include "scene/resources.h"
#include "scene/scenes.h"
#include "scores/scoreboard.h"
#include "settings/commandline.h"
#include "sim/replay.h"
#include "verify/verify.h"

namespace quelar {

using platform::Key;

static_assert(settings::kKeyActions.size() == input::kActionCount, "a key line for every action that has keys");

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
    sceneManager = std::make_unique<scene::SceneManager>(scoreServer.value_or(scores::SettingsFromEnvironment()));
    scoreServer.reset();
    sceneManager->SetBeforeExit([this] { FinishSavingSettings(); });
    sceneManager->SetSettings(&settings, [this] { saveSettings(); });
    sceneManager->SetSceneFactory([this](scene::NextScene next, scene::SceneManager& manager) {
      return scene::MakeScene(std::move(next), manager, input);
    });
    if (firstReplay) {
      sceneManager->GoTo(scene::next::Replay{std::move(*firstReplay), "", false});
      firstReplay.reset();
    } else {
      sceneManager->GoTo(scene::next::Title{});
    }
  }

  input.Update();

  // Quitting keeps the held-key test: it should work however the keys came down.
  if (platform::IsKeyPressed(Key::Control) && platform::IsKeyPressed(Key::X)) Quit();
  // Toggles act once per press; acting on every held tick would land on a random state.
  if (ChordJustPressed(Key::Control, Key::F)) {
    platform::SetFullscreen(!platform::IsFullscreen());
    settings.Fullscreen = platform::IsFullscreen();
    saveSettings();
  }
  if (platform::KeyPressDuration(Key::M) == 1 && !sceneManager->TakesTyping()) {
    audio::Mute();
    settings.Mute = audio::IsMuted();
    saveSettings();
  }

  return sceneManager->Update(input);
}

void Game::UseScoreServer(scores::ScoreServerSettings s) {
  if (sceneManager) {
    sceneManager->Account().Scores().Use(std::move(s));
  } else {
    scoreServer = std::move(s);
  }
}

void Game::Draw(platform::Image& screen) { sceneManager->Draw(screen); }

bool Game::PictureUnchanged() { return sceneManager && sceneManager->PictureUnchanged(); }

void Game::Layout(int, int, int* screenWidth, int* screenHeight) {
  *screenWidth = scene::ScreenWidth;
  *screenHeight = scene::ScreenHeight;
}

void Game::RememberSettings(std::string path, settings::Settings remembered, settings::Writer::SaveFunction save) {
  settings = remembered;
  applySettings(path);
  settingsWriter.reset();
  // Without a home there is nowhere to keep them; saying so on every toggle would help no one.
  if (!path.empty()) {
    settingsWriter = std::make_unique<settings::Writer>(
        std::move(path), [](const Error& err) { platform::LogLine(err.Message()); }, std::move(save));
  }
}

void Game::applySettings(const std::string& path) {
  audio::SetMusicLevel(settings.MusicVolume / static_cast<double>(settings::kMaxVolume));
  audio::SetEffectsLevel(settings.EffectsVolume / static_cast<double>(settings::kMaxVolume));
  if (settings.Mute != audio::IsMuted()) audio::Mute();
  std::vector<std::string> problems;
  input.Bindings.Load(settings.Keys, &problems);
  for (const std::string& p : problems) platform::LogLine("settings: " + path + ": " + p);
}

void Game::saveSettings() {
  // The key lines follow the bindings: a line that could not be used is written as the default it
  // gave.
  for (size_t i = 0; i < input::kActionCount; i++) {
    settings.Keys[i] = input.Bindings.Line(static_cast<input::Action>(i));
  }
  if (settingsWriter) settingsWriter->Save(settings);
}

void Game::FinishSavingSettings() {
  if (settingsWriter) settingsWriter->Flush();
}

void Game::Quit() {
  FinishSavingSettings();
  platform::ExitNow(0);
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

int Main(int argc, const char* const* argv) {
  using Then = settings::CommandLine::Then;
  settings::CommandLine commandLine = settings::ParseCommandLine(argc, argv);
  switch (commandLine.then) {
    case Then::ShowHelp:
      std::fputs(settings::HelpText().c_str(), stdout);
      return 0;
    case Then::ShowVersion:
      std::puts(settings::VersionText().c_str());
      return 0;
    case Then::Fail:
      std::fprintf(stderr, "%s\n", commandLine.Problem.c_str());
      return 2;
    case Then::Verify:
      return verify::Verify(verify::RequestFrom(commandLine), "quelar", stdout, stderr);
    case Then::Play:
    case Then::Replay:
      break;
  }
  std::optional<sim::Replay> watch;
  if (commandLine.then == Then::Replay) {
    auto r = sim::ReadReplayFile(commandLine.ReplayFile);
    if (r.err) {
      std::fprintf(stderr, "quelar: %s\n", r.err.Message().c_str());
      return 2;
    }
    if (std::string why = sim::CannotPlayHere(r.value.header); !why.empty()) {
      std::fprintf(stderr, "quelar: %s: cannot play here: %s\n", commandLine.ReplayFile.c_str(), why.c_str());
      return 2;
    }
    watch = std::move(r.value);
  }

  std::string settingsPath = settings::Path();
  settings::Loaded remembered = settings::Load(settingsPath);
  for (const Error& problem : remembered.problems) platform::LogLine(problem.Message());

  platform::SetFullscreen(commandLine.Fullscreen.value_or(remembered.value.Fullscreen));
  platform::SetWindowSize(scene::ScreenWidth, scene::ScreenHeight);
  platform::SetWindowTitle("Quelar");

  // Pictures, font and sounds are decoded on a thread of their own while the window opens; a
  // corrupt one still ends the process before the game starts, now with the window shown.
  Result<std::unique_ptr<Game>> game;
  std::thread loader([&game] {
    if (Error err = Startup()) {
      game = err;
      return;
    }
    game = NewGame();
  });
  Error window = platform::OpenGameWindow();
  loader.join();
  if (game.err) platform::LogFatal(game.err.Message());
  if (window) platform::LogFatal(window.Message());
  game.value->RememberSettings(settingsPath, remembered.value);
  scene::KeepLastGameReplay(scene::LastGameReplayPath());
  if (watch) game.value->StartWithReplay(std::move(*watch));

  const platform::LoopPace pace{sim::gameLoop.ticksPerSecond, sim::gameLoop.maxTicksPerFrame};
  if (Error err = platform::RunGame(*game.value, pace)) platform::LogFatal(err.Message());
  // A score request may still be under way on its thread: the process ends now, as on Q, rather
  // than wait for it or tear down what it is using.
  game.value->Quit();
}

}  // namespace quelar
