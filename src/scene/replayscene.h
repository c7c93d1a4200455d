// A recorded game shown in the window: `quelar --replay FILE`, and the title's attract mode, which
// shows the best run with "REPLAY", its name and its points. The game plays as it was recorded,
// tick by tick, with the sounds of play; the view draws it without moving its animations on,
// which the record's own draws do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scene/scenemanager.h"
#include "sim/replay.h"

namespace quelar::scene {

// name: the player shown beside "REPLAY" (may be empty). attract: any key or pad button other
// than the hot-keys returns to the title; without it (--replay) the title follows the end.
std::unique_ptr<Scene> NewReplayScene(sim::Replay replay, std::string name, bool attract);

// Whether the scene is one that shows a recorded game.
bool ShowsReplay(const Scene* scene);
// The caption of a scene that shows a recorded game ("REPLAY" and the name); empty for others.
std::string ReplayCaption(const Scene* scene);

}  // namespace quelar::scene
