/*
 * Turns a NextScene value into a live scene. The alternative it holds picks the function that
 * builds the scene, and data carried for the new scene, such as a ticket, a replay or a waiting
 * name, is moved out of it.
 */
#include "scene/scenes.h"

#include <utility>

#include "input/input.h"
#include "scene/gamepadscene.h"
#include "scene/gamescene.h"
#include "scene/keysscene.h"
#include "scene/keytexts.h"
#include "scene/onlinescene.h"
#include "scene/optionsscene.h"
#include "scene/replayscene.h"
#include "scene/scorescene.h"
#include "scene/titlescene.h"

namespace quelar::scene {

namespace {

// Joins the lambdas into one callable with an overload for each kind, so that std::visit does not
// compile while a kind has no matching lambda.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::unique_ptr<Scene> MakeScene(NextScene next, SceneManager& manager, input::Input& in) {
  return std::visit(
      Overloaded{
          [&](next::Title&) { return NewTitleScene(&in); },
          [&](next::Game& g) {
            auto game = newGameScene(manager.HeldRotation(), std::move(g.ticket));
            // The controls hint depends on the count of finished games kept in the settings: it
            // shows while that is below kGamesWithControlsHint.
            static_cast<gameScene&>(*game).ShowKeys(in, manager.Settings().FinishedGames < kGamesWithControlsHint);
            return game;
          },
          [&](next::Score& s) { return NewScoreScene(std::move(s)); },
          [&](next::Replay& r) { return NewReplayScene(std::move(r.replay), std::move(r.name), r.attract); },
          [&](next::PadMapping& p) { return NewGamepadScene(p.padID, p.fromOptions); },
          [&](next::Options&) { return NewOptionsScene(); },
          [&](next::Keys&) { return NewKeysScene(in.Bindings); },
          [&](next::Online&) { return NewOnlineScene(); },
          [&](next::SignIn& s) { return NewSignInScene(std::move(s.reason), std::move(s.waiting)); },
      },
      next);
}

}  // namespace quelar::scene
