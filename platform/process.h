// Process services: the program's arguments, the exit chain run on every
// orderly end and on SIGTERM/SIGINT, the SIGHUP carrier flag, sleeping.
#pragma once

#include <string>
#include <vector>

// Takes the process's arguments and installs the signal handling. Argument 0
// becomes the program file's full path (/proc/self/exe); an argument holding
// a blank gets its value put back in double quotes, runs of blanks shrunk.
// SIGTERM and SIGINT run the exit chain and end with 128 + the signal number;
// SIGHUP marks the line hung up; SIGPIPE is ignored.
void platformInitProcess(int argc, char** argv);
int platformArgCount();               // including argument 0
const std::string& platformArg(int i);  // "" outside the range

// The exit chain: one current handler. A handler takes itself out by putting
// back the one it replaced (the value platformSetExitHandler returned).
using ExitHandler = void (*)();
ExitHandler platformSetExitHandler(ExitHandler handler);
ExitHandler platformExitHandler();

// Runs the exit chain, restores terminal modes and ends the process.
[[noreturn]] void platformExit(int code);
// Ends at once without the exit chain, but with terminal modes restored.
[[noreturn]] void platformImmediateExit(int code);

// Registers a function that puts a terminal back as it was; run by both
// exits above and on fatal signals. At most a few are registered.
void platformAddTerminalRestore(void (*restore)());

// True once SIGHUP has arrived: the caller's line has hung up.
bool platformHangupSeen();
void platformResetHangup();  // tests
// Readable once a signal that only sets a flag (SIGHUP) has arrived, so a
// blocking wait wakes for it; -1 before platformInitProcess.
int platformSignalWakeFd();
void platformDrainSignalWake();

void platformSleepMs(int ms);

// One argument as the original platform's command line would have held it
// (used by platformInitProcess; tests).
std::string platformRequoteArgument(const std::string& arg);
