// The options and key bindings screens on the real game, driven tick by tick with the scripted
// keyboard: what the player changes is heard or played at once and is in the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "input/input.h"
#include "scene/gamescene.h"
#include "scene/resources.h"
#include "settings/settings.h"
#include "support/e2e_support.h"
#include "support/game_fixture.h"

namespace quelar {
namespace {

namespace fs = std::filesystem;
namespace kb = platform::scripted_keyboard;
using input::Action;
using platform::Key;

using testsupport::SceneKind;

class Options : public testsupport::InProcessGame {
 protected:
  void SetUp() override {
    InProcessGame::SetUp();
    dir = testsupport::MakeTempDir("quelar-options");
    ASSERT_FALSE(dir.empty());
    path = dir + "/quelar/settings";
    if (audio::IsMuted()) audio::Mute();
    StartGame();
  }
  void TearDown() override {
    game->FinishSavingSettings();
    // The next test starts from the game's own levels.
    audio::SetMusicLevel(1);
    audio::SetEffectsLevel(1);
    InProcessGame::TearDown();
    fs::remove_all(dir);
  }

  // Starts remembering `s` at path and shows the title.
  void Begin(settings::Settings s = {}) {
    s.Fullscreen = platform::IsFullscreen();
    game->RememberSettings(path, s);
    ASSERT_FALSE(driver->Tick());
    ASSERT_EQ(Current(), "TitleScene");
  }
  settings::Settings Saved() {
    game->FinishSavingSettings();
    return settings::Load(path).value;
  }
  // From the title to the KEYS screen.
  void OpenKeys() {
    ASSERT_NO_FATAL_FAILURE(Go(Key::O, "OptionsScene"));
    for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
    ASSERT_NO_FATAL_FAILURE(Go(Key::Enter, "KeysScene"));
  }
  // On the KEYS screen: chooses the row of `a` from the top and sets its first key to k.
  void Bind(Action a, Key k) {
    for (int i = 0; i < static_cast<int>(a); i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
    ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
    ASSERT_NO_FATAL_FAILURE(Press(k));
  }

  std::string dir, path;
};

// The volumes: Left lowers MUSIC one step on the track that plays, EFFECTS plays a shot at its new
// level, and both are in the file; the first entry is chosen when the screen opens.
TEST_F(Options, VolumesAreHeardAtOnceAndKept) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  auto mars = audio::PlayerFor("Mars.ogg");
  ASSERT_TRUE(mars->IsPlaying());
  ASSERT_DOUBLE_EQ(mars->Volume(), audio::musicVolume);
  ASSERT_NO_FATAL_FAILURE(Go(Key::O, "OptionsScene"));

  for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowLeft));
  EXPECT_DOUBLE_EQ(mars->Volume(), 0.7 * audio::musicVolume);
  EXPECT_EQ(Saved().MusicVolume, 70);

  auto laser = audio::PlayerFor("laser.ogg");
  audio::StopSE("laser.ogg");
  ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowLeft));
  EXPECT_TRUE(laser->IsPlaying()) << "a change of EFFECTS is heard at once";
  EXPECT_DOUBLE_EQ(laser->Volume(), 0.9);
  // An effect keeps its own level under EFFECTS: the game's thrust plays at its own times 0.9.
  audio::PlaySE("thrust.ogg", 0.5);
  EXPECT_DOUBLE_EQ(audio::PlayerFor("thrust.ogg")->Volume(), 0.45);
  audio::StopSE("thrust.ogg");
  settings::Settings saved = Saved();
  EXPECT_EQ(saved.MusicVolume, 70);
  EXPECT_EQ(saved.EffectsVolume, 90);

  for (int w : {1280, 1920}) testsupport::SaveScreenshot(*game, "options", w, w == 1280 ? 800 : 1080);

  // Right stops at 100; the next PlayBGM still plays at the player's level.
  for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowRight));
  EXPECT_EQ(Saved().EffectsVolume, 100);
  ASSERT_FALSE(audio::PlayBGM("Venus.ogg"));
  EXPECT_DOUBLE_EQ(audio::PlayerFor("Venus.ogg")->Volume(), 0.7 * audio::musicVolume);
  ASSERT_FALSE(audio::PlayBGM("Mars.ogg"));

  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "TitleScene"));
}

// The title's track plays on under the options and keys screens and back on the title; only a
// screen of other music (a game's score, a replay, a pad's mapping) starts it over.
TEST_F(Options, TheTitleTrackPlaysOnUnderTheMenus) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  auto mars = audio::PlayerFor("Mars.ogg");
  ASSERT_TRUE(mars->IsPlaying());
  ASSERT_NO_FATAL_FAILURE(OpenKeys());
  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "OptionsScene"));
  // The mixer keeps to the wall clock: half a second of the track, waited for at most three.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (mars->Position() < audio::sampleRate * 4 / 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int64_t before = mars->Position();
  ASSERT_GT(before, 0);
  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "TitleScene"));
  EXPECT_TRUE(mars->IsPlaying());
  EXPECT_GE(mars->Position(), before) << "Mars.ogg started over";
}

// Fire moves to F on the KEYS screen: the title starts with F, play fires with F and no longer
// with Space, the prompt names F, and the file keeps it by the key's place.
TEST_F(Options, ARebindingMovesFireAndPlayFiresWithIt) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NO_FATAL_FAILURE(OpenKeys());
  ASSERT_NO_FATAL_FAILURE(Bind(Action::Fire, Key::F));
  const auto& fire = game->Input().Bindings.Keys(Action::Fire);
  EXPECT_EQ(fire, std::vector<Key>{Key::F});
  EXPECT_EQ(Saved().Keys[static_cast<size_t>(Action::Fire)], "KeyF");

  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "OptionsScene"));
  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "TitleScene"));
  // "PRESS F TO START", centred, in the start prompt's red.
  auto px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, scene::CenteredX("PRESS F TO START", scene::fontSize), 253, 16, scene::fontSize,
                              {128, 0, 0}, "start prompt");

  ASSERT_NO_FATAL_FAILURE(Press(Key::Space));
  EXPECT_EQ(SceneKind(game->SceneManager()->Next()), "none") << "Space no longer starts";
  ASSERT_NO_FATAL_FAILURE(Go(Key::F, "game"));
  auto* g = dynamic_cast<scene::gameScene*>(game->SceneManager()->Current());
  ASSERT_NO_FATAL_FAILURE(Press(Key::Space));
  EXPECT_TRUE(g->world->lasers.empty());
  ASSERT_NO_FATAL_FAILURE(Press(Key::F));
  EXPECT_EQ(g->world->lasers.size(), 1u);
}

// A key of another action swaps with the place it lands on, so both keep a key, and the screen
// says so; DEFAULTS gives the game's own keys back.
TEST_F(Options, AKeyBoundElsewhereSwapsAndTheScreenSaysSo) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NO_FATAL_FAILURE(OpenKeys());
  ASSERT_NO_FATAL_FAILURE(Bind(Action::Fire, Key::C));
  const input::Bindings& b = game->Input().Bindings;
  EXPECT_EQ(b.Keys(Action::Fire), std::vector<Key>{Key::C});
  EXPECT_EQ(b.Keys(Action::Continue), std::vector<Key>{Key::Space});
  const std::string said = "C CAME FROM CONTINUE, WHICH NOW HAS SPACE";
  auto px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, scene::CenteredX(said, scene::scoreFontSize), 600, static_cast<int>(said.size()),
                              scene::scoreFontSize, {255, 255, 255}, "the swap's message");
  for (int w : {1280, 1920}) testsupport::SaveScreenshot(*game, "keys", w, w == 1280 ? 800 : 1080);
  // The screen is drawn again only when something on it changed.
  ASSERT_FALSE(driver->Tick());
  EXPECT_TRUE(game->SceneManager()->PictureUnchanged());
  ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));
  EXPECT_FALSE(game->SceneManager()->PictureUnchanged()) << "the chosen row moved";
  ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowUp));
  settings::Settings saved = Saved();
  EXPECT_EQ(saved.Keys[static_cast<size_t>(Action::Fire)], "KeyC");
  EXPECT_EQ(saved.Keys[static_cast<size_t>(Action::Continue)], "Space");

  // Escape while waiting for a key changes nothing; M and Control are refused, and so are the
  // title's O and Q for fire, and it waits on.
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  ASSERT_NO_FATAL_FAILURE(Press(Key::M));
  EXPECT_FALSE(audio::IsMuted()) << "M reached the screen, not the mute";
  ASSERT_NO_FATAL_FAILURE(Press(Key::O));
  const std::string refused = "FIRE STARTS ON THE TITLE: NOT O OR Q";
  testsupport::ExpectTextBand(driver->DrawAndRead(), scene::CenteredX(refused, scene::scoreFontSize), 600,
                              static_cast<int>(refused.size()), scene::scoreFontSize, {255, 255, 255}, "the refusal");
  EXPECT_EQ(Current(), "KeysScene");
  ASSERT_NO_FATAL_FAILURE(Press(Key::Escape));
  EXPECT_EQ(Current(), "KeysScene");
  EXPECT_EQ(b.Keys(Action::Fire), std::vector<Key>{Key::C});

  for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(Press(Key::ArrowDown));  // DEFAULTS
  ASSERT_NO_FATAL_FAILURE(Press(Key::Enter));
  EXPECT_EQ(b, input::Bindings());
  saved = Saved();
  EXPECT_EQ(saved.Keys, settings::Settings().Keys) << "the default keys need no line";
}

// A key line that cannot be used gives its action the default keys, with one log line; the other
// lines count, and a line of a newer version survives the next save.
TEST_F(Options, ABrokenBindingLineGivesThatActionItsDefault) {
  fs::create_directories(dir + "/quelar");
  std::ofstream(path) << "key-fire = Banana\n"
                         "key-thrust = KeyI ArrowUp\n"
                         "key-continue = KeyI\n"
                         "aim-assist = strong\n";
  settings::Loaded read = settings::Load(path);
  ASSERT_TRUE(read.problems.empty());
  testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(Begin(read.value));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("key-fire: \"Banana\" names no key that can be bound; using its default keys"), std::string::npos)
      << log;
  EXPECT_NE(log.find("key-continue: KeyI is bound twice; using its default keys"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  const input::Bindings& b = game->Input().Bindings;
  EXPECT_EQ(b.Keys(Action::Fire), std::vector<Key>{Key::Space});
  EXPECT_EQ(b.Keys(Action::Continue), std::vector<Key>{Key::C});
  EXPECT_EQ(b.Keys(Action::Thrust), (std::vector<Key>{Key::I, Key::ArrowUp}));

  ASSERT_NO_FATAL_FAILURE(Press(Key::M));
  audio::Mute();
  game->FinishSavingSettings();
  std::string written = testsupport::ReadFile(path);
  EXPECT_NE(written.find("key-thrust = KeyI ArrowUp\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("key-fire"), std::string::npos) << written;
  EXPECT_EQ(written.find("key-continue"), std::string::npos) << written;
  EXPECT_NE(written.find("\naim-assist = strong\n"), std::string::npos) << written;
}

// The controls show over a newcomer's games, named by the bound keys, until a few games are
// finished; the finished games are counted in the file.
TEST_F(Options, TheControlsShowUntilAFewGamesAreFinished) {
  settings::Settings s;
  s.FinishedGames = 2;
  ASSERT_NO_FATAL_FAILURE(Begin(s));
  ASSERT_NO_FATAL_FAILURE(Go(Key::Space, "game"));
  auto* g = dynamic_cast<scene::gameScene*>(game->SceneManager()->Current());
  EXPECT_EQ(g->controlsHint,
            (std::vector<std::string>{"W THRUST   S RETRO   A/D TURN", "SPACE FIRE   P PAUSE   PAD: A FIRES"}));
  ASSERT_NO_FATAL_FAILURE(FinishTheGame());
  ASSERT_FALSE(driver->Tick());
  EXPECT_EQ(Saved().FinishedGames, 3);

  ASSERT_NO_FATAL_FAILURE(Go(Key::Escape, "TitleScene"));
  ASSERT_NO_FATAL_FAILURE(Go(Key::Space, "game"));
  g = dynamic_cast<scene::gameScene*>(game->SceneManager()->Current());
  EXPECT_TRUE(g->controlsHint.empty());
}

}  // namespace
}  // namespace quelar
