// Start-up: the command line and its switches, the usage screen, the home
// directory, the banner, the IRC identity's defaults and the start-up sequence.
#pragma once

#include <cstdint>

#include "util/short_string.h"

// Joins the arguments (from argument 1) with one blank after each, cut at 255.
ShortString BuildCommandLine();
// Reads and cuts one switch out of session.commandLine; empty when absent.
ShortString FindSwitch(char letter);
ShortString HomeDirectoryOf(const ShortString& argument0);
// The nickname made from the caller's name and node.
ShortString NicknameFromCallerName(const ShortString& name, int node);
// The usage screen, lines ending in "\n".
const char* UsageScreen();
void ShowBanner();
// Reads every switch in its fixed order (the drop file with -p), filling the
// session and the kit; returns the port handle. Ends the program with exit
// code 6 or 2 when the device or the drop file cannot be opened.
int32_t ReadSwitches();
// The caller's character set: -c, else (a caller on a line) PALAVER.CFG's
// CHARSET, else CP437 for an ANSI caller and ASCII for a TTY caller; a local
// session takes the sysop's locale (UTF-8 or ASCII). An unknown -c value is
// reported and the default kept.
void ChooseCharset();
// The whole start-up; returns only when the main loop may begin.
void StartUp(int argc, char** argv);
