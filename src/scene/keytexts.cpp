/*
 * Builds the start prompt around the fire action's current key name.
 */
#include "scene/keytexts.h"

namespace quelar::scene {

using input::Action;

std::string StartPrompt(const input::Input& in) { return "PRESS " + in.KeyName(Action::Fire) + " TO START"; }

}  // namespace quelar::scene
