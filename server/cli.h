// The command line of quelar-scored: `serve`, `add-user`, `export` and `import`. Exit status 0
// on success, 1 when the work failed, 2 when the command line was wrong.
#pragma once

namespace quelar::server {

int Main(int argc, char** argv);

}  // namespace quelar::server
