// The command line of quelar-scored: `serve`, `add-user`, `export`, `import` and the moderation
// commands. Exit status 0
// on success, 1 when the work failed, 2 when the command line was wrong.
#pragma once

#include <string>

namespace quelar::server {

int Main(int argc, char** argv);

// Reads a command line as Main would and stops where its reading ends: nothing is opened, read
// from standard input, printed or started. 0 when Main would go on to run it; 2, with the reason in
// `problem`, when the line is wrong.
int CheckCommandLine(int argc, char** argv, std::string* problem);

}  // namespace quelar::server
