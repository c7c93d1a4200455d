/*
 * Hands the command line to Main and exits with its result.
 */
#include "cli.h"

int main(int argc, char** argv) { return quelar::server::Main(argc, argv); }
