// The ONLINE screen, opened from the options: where scores go (this computer, or a server and the
// name signed in there), the server's address and CA file, and the ways to sign in, make an
// account and sign out. Sign-in and the new account are pages of the same screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "scene/scenemanager.h"
#include "scores/scoreclient.h"

namespace quelar::scene {

std::unique_ptr<Scene> NewOnlineScene();
// The sign-in page, saying why (a token the server no longer takes, a score waiting to be sent);
// signed in, or left, it goes on to the score that waits, if any.
std::unique_ptr<Scene> NewSignInScene(std::string reason, std::optional<next::Score> after);

// The line the screen shows for the answer to a sign-in or a new account.
std::string AccountAnswerText(const scores::Outcome& answer);

}  // namespace quelar::scene
