#include "cli.h"
#include "platform/physics.h"

int main(int argc, char** argv) {
  // The physics engine's banner on the first space of a process (a proof's) would land in the
  // server's output and its journal; made here, before any thread starts, it goes nowhere.
  quelar::platform::physics::QuietEngineBanner();
  return quelar::server::Main(argc, argv);
}
