// The score screen and the chosen pad: a pad button leaves it only while the score has not earned
// a place on the list, since the player is typing a name otherwise.
#include <httplib.h>

#include "sim/damage.h"
#include "pad_game.h"
#include "scores/localscores.h"
#include "scene/resources.h"
#include "scene/scorescene.h"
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
    Manager().GoTo(scene::NewScoreScene(final));
    ASSERT_NO_FATAL_FAILURE(FinishFade("ScoreScene"));
    TickWithAnswers(3);
    ASSERT_EQ(NextKind(), "none");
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
  // The list on this computer is full of better scores (one that is not full has a place for any).
  std::string path = testsupport::MakeTempDir("quelar-pad-list") + "/toplist.db";
  for (int i = 0; i < scores::kLocalListSize; i++) {
    scores::score better;
    better.Name = "ACE";
    better.Points = 5000 + static_cast<uint64_t>(i);
    ASSERT_TRUE(scores::AddToLocalList(path, better).ok());
  }
  scores::SetScoreServerSettings({"", "", "", "", path});
  ASSERT_NO_FATAL_FAILURE(ShowScore());
  audio::PlayBGM("Venus.ogg");
  Press(0, kBottomFace);
  EXPECT_EQ(NextKind(), "TitleScene");
  EXPECT_TRUE(audio::PlayerFor("Mars.ogg")->IsPlaying());
  EXPECT_FALSE(audio::PlayerFor("Venus.ogg")->IsPlaying());
}

TEST_F(ScoreScreen, ALowScoreHasAPlaceOnALocalListThatIsNotFull) {
  // One better score on this computer: the list has nine free places, so 1234 takes one.
  std::string path = testsupport::MakeTempDir("quelar-pad-list") + "/toplist.db";
  scores::score better;
  better.Name = "ACE";
  better.Points = 5000;
  ASSERT_TRUE(scores::AddToLocalList(path, better).ok());
  scores::SetScoreServerSettings({"", "", "", "", path});
  ASSERT_NO_FATAL_FAILURE(ShowScore());
  ExpectTheNameFieldKeepsThePad();
}

TEST_F(ScoreScreen, PadButtonDoesNotLeaveANewHighScore) {
  auto pki = testsupport::MakeTestPKI();
  testsupport::ScriptedServer server(pki);
  server.OnPost("/login", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("tok-1", "text/plain");
  });
  // No scores yet: any score earns a place.
  server.OnGet("/score/alpha2", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("[]", "application/json");
  });
  server.Start();
  scores::SetScoreServerSettings(testsupport::PatientSettings(server.BaseURL(), pki.caCert));

  ASSERT_NO_FATAL_FAILURE(ShowScore());
  ExpectTheNameFieldKeepsThePad();
  kb::Tap(Key::Escape);
  Tick(2);
  EXPECT_EQ(NextKind(), "TitleScene");
}

}  // namespace
}  // namespace quelar::gamepadtest
