// Work in progress: the entry point is completed with the game object.
int main() { return 0; }
