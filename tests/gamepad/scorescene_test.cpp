// The score screen and the chosen pad: a pad button leaves it only while the score has not earned
// a place on the list, since the player is typing a name otherwise.
#include <httplib.h>

#include "pad_game.h"
#include "scene/resources.h"
#include "scores/localscores.h"
#include "sim/damage.h"
#include "support/e2e_support.h"
#include "support/online_support.h"

namespace quelar::gamepadtest {
namespace {

class ScoreScreen : public PadGame {
 protected:
  // Chooses standard pad 0 on the title, then shows the score screen of a finished game once
  // the list has arrived.
  void ShowScore() {
    ASSERT_NO_FATAL_FAILURE(ChooseStandard(0));
    auto final = std::make_shared<sim::Score>();
    final->Points = 1234;
    Manager().GoTo(scene::next::Score{final});
    ASSERT_NO_FATAL_FAILURE(FinishFade("ScoreScene"));
    TickWithAnswers(3);
    ASSERT_EQ(NextKind(), "none");
  }

  // A list on this computer with one better score: nine free places, so 1234 takes one.
  std::string ListWithOneBetterScore() {
    std::string path = testsupport::MakeTempDir("quelar-pad-list") + "/toplist.db";
    scores::score better;
    better.Name = "ACE";
    better.Points = 5000;
    EXPECT_TRUE(scores::AddToLocalList(path, better).ok());
    game->UseScoreServer({"", "", "", "", path});
    return path;
  }

  // The list on this computer full of better scores (one that is not full has a place for any).
  void ListFullOfBetterScores() {
    std::string path = testsupport::MakeTempDir("quelar-pad-list") + "/toplist.db";
    for (int i = 0; i < scores::kLocalListSize; i++) {
      scores::score better;
      better.Name = "ACE";
      better.Points = 5000 + static_cast<uint64_t>(i);
      ASSERT_TRUE(scores::AddToLocalList(path, better).ok());
    }
    game->UseScoreServer({"", "", "", "", path});
  }

  // The score earned a place: the name field is shown and a pad button does not leave it.
  void ExpectTheNameFieldKeepsThePad() {
    auto px = driver->DrawAndRead();
    testsupport::ExpectTextBand(px, 230, 283, 20, scene::fontSize, {255, 0, 0}, "name field");
    Press(0, kBottomFace);
    Tick(2);
    EXPECT_EQ(NextKind(), "none") << "the player is entering a name";
  }
};

TEST_F(ScoreScreen, PadButtonLeavesAScoreThatEarnsNoPlace) {
  ASSERT_NO_FATAL_FAILURE(ListFullOfBetterScores());
  ASSERT_NO_FATAL_FAILURE(ShowScore());
  ASSERT_FALSE(audio::PlayBGM("Venus.ogg"));
  Press(0, kBottomFace);
  EXPECT_EQ(NextKind(), "TitleScene");
  EXPECT_TRUE(audio::PlayerFor("Mars.ogg")->IsPlaying());
  EXPECT_FALSE(audio::PlayerFor("Venus.ogg")->IsPlaying());
}

// Without a place there is no name field, so M is the hot-key it is everywhere else: it mutes.
TEST_F(ScoreScreen, MMutesWhereTheScoreHasNoPlace) {
  ASSERT_NO_FATAL_FAILURE(ListFullOfBetterScores());
  ASSERT_NO_FATAL_FAILURE(ShowScore());
  const bool muted = audio::IsMuted();
  kb::Tap(Key::M);
  kb::Type(U"m");
  Tick(2);
  EXPECT_NE(audio::IsMuted(), muted) << "M typed into a name field that is not shown";
  kb::Tap(Key::M);
  Tick(2);
  EXPECT_EQ(audio::IsMuted(), muted);
}

TEST_F(ScoreScreen, ALowScoreHasAPlaceOnALocalListThatIsNotFull) {
  ListWithOneBetterScore();
  ASSERT_NO_FATAL_FAILURE(ShowScore());
  ExpectTheNameFieldKeepsThePad();
}

TEST_F(ScoreScreen, PadButtonDoesNotLeaveANewHighScore) {
  auto pki = testsupport::MakeTestPKI();
  testsupport::ScriptedServer server(pki);
  server.OnPost("/login", [](const httplib::Request&, httplib::Response& r) { r.set_content("tok-1", "text/plain"); });
  // No scores yet: any score earns a place.
  server.OnGet("/score/alpha2",
               [](const httplib::Request&, httplib::Response& r) { r.set_content("[]", "application/json"); });
  server.Start();
  game->UseScoreServer(testsupport::PatientSettings(server.BaseURL(), pki.caCert));

  ASSERT_NO_FATAL_FAILURE(ShowScore());
  ExpectTheNameFieldKeepsThePad();
  kb::Tap(Key::Escape);
  Tick(2);
  EXPECT_EQ(NextKind(), "TitleScene");
}

// A whole game by pad: the score screen's letter grid types, erases and submits, and the name
// reaches the list on this computer. Keyboard typing works beside it.
class LetterGrid : public ScoreScreen {
 protected:
  void SetUp() override {
    ScoreScreen::SetUp();
    path = ListWithOneBetterScore();
    ASSERT_NO_FATAL_FAILURE(ShowScore());
  }
  std::vector<std::string> Names() {
    scores::ListAnswer list = scores::ReadLocalList(path);
    EXPECT_TRUE(list.outcome.ok());
    std::vector<std::string> names;
    for (const auto& s : list.list.value_or(std::vector<scores::score>{})) names.push_back(s.Name);
    return names;
  }
  std::string path;
};

constexpr int kRightFace = 1, kBack = 8, kStart = 9, kPadDown = 13, kPadRight = 15;

TEST_F(LetterGrid, ANameTypedOnTheGridIsSubmittedWithStart) {
  // The first press on the pad brings the grid, on A, and types it.
  Press(0, kBottomFace);
  // The grid stands where the list was: its action row in the unchosen grey.
  auto px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, 382, 585, 5, scene::fontSize, {150, 150, 150}, "ERASE");
  Press(0, kPadRight);
  Press(0, kBottomFace);  // B
  Press(0, kRightFace);   // erases the B
  Press(0, kBottomFace);  // B again
  kb::Type(U"C");         // the keyboard types beside the grid
  Tick();
  for (int i = 0; i < 4; i++) {  // down to the action row, under B: SPACE
    Press(0, kPadDown);
    Tick();  // let go, so that the next press is one
  }
  Press(0, kBottomFace);
  Press(0, kPadRight);  // ERASE
  Press(0, kBottomFace);
  px = driver->DrawAndRead();
  testsupport::ExpectTextBand(px, 230, 283, 20, scene::fontSize, {255, 0, 0}, "name field");
  for (int w : {1280, 1920}) testsupport::SaveScreenshot(*game, "grid", w, w == 1280 ? 800 : 1080);
  Press(0, kStart);
  TickWithAnswers(3);
  EXPECT_EQ(NextKind(), "TitleScene") << "submitted, the screen goes back to the title";
  EXPECT_EQ(Names(), (std::vector<std::string>{"ACE", "ABC"}));
}

TEST_F(LetterGrid, BackLeavesWithoutSubmitting) {
  Press(0, kBottomFace);
  Press(0, kBack);
  TickWithAnswers(2);
  EXPECT_EQ(NextKind(), "TitleScene");
  EXPECT_EQ(Names(), std::vector<std::string>{"ACE"});
}

}  // namespace
}  // namespace quelar::gamepadtest
