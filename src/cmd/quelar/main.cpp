// Quelar: a 2D arcade space game. Steer through a wrapping field of meteors, shoot them apart,
// survive, and send the score to the online top list.
#include "game.h"

int main(int argc, char** argv) { return quelar::Main(argc, argv); }
