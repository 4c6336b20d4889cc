// The main loop: server polling, keys for the caller's typed line, time
// warnings, the connection check and the five ends of a session; the session exit handler.
#pragma once

#include <cstdint>

// Exit codes of the program.
enum ExitCode : int {
  kExitSessionEnded = 0,
  kExitUsage = 1,
  kExitDropFile = 2,
  kExitNodeRequired = 3,
  kExitNodeInUse = 5,
  kExitPortOpen = 6,
  kExitSockets = 10,
  kExitResolve = 12,
  kExitConnect = 13,
};

struct MainLoopState {
  bool carrierLost = false;
  bool timeUp = false;
  bool connectionLost = false;
  uint16_t lastWarnedMinutes = 0;
  // Idle waits in a row that something cut short. A server socket at end of
  // stream stays readable without ever giving a byte, so after a run of these
  // one wait leaves it out rather than let the loop spin.
};
extern MainLoopState mainLoop;

void MainLoopSetUp();
// One pass; returns true when the session must end.
bool MainLoopPass();
// Sleeps until input, a hang-up, a signal or the next due moment.
void MainLoopWait();
[[noreturn]] void RunMainLoop();
void EditTypedLine(char key);
bool TimeWarningDue(int32_t secondsLeft, int32_t& minutes);
bool CheckConnection();
[[noreturn]] void EndSession();
void InstallSessionExitHandler();
void SessionExitProc();
