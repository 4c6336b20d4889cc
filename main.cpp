// Palaver, an IRC door for BBS callers: start-up, then the main loop.
#include "session/main_loop.h"
#include "session/startup.h"

int main(int argc, char** argv) {
  StartUp(argc, argv);
  RunMainLoop();
}
