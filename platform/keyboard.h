// The local keyboard: the terminal on standard input in raw mode (restored at
// exit), or, in a local session with a non-terminal input, its bytes as keys.
// Cursor and function keys become 0 followed by the PC scan code.
#pragma once

#include <string_view>

// Opens the keyboard on `fd`; `isTerminal` false takes bytes as they come.
// `fd` -1 means there is no local keyboard.
void kbdInit(int fd, bool isTerminal);
bool kbdKeyPressed();
// The next key; waits for one. 0 when there is no keyboard.
char kbdReadKey();
// The keyboard's descriptor for polling, -1 for none.
int kbdFd();
// Queues keys as if typed (tests and the fake keyboard).
void kbdPush(std::string_view keys);
void kbdReset();  // tests: no keyboard, nothing queued

// The keyboard is a terminal: its cursor keys arrive as 0 and a scan code.
bool kbdIsTerminal();

// Keys already taken in and not yet read (a poll on kbdFd() cannot see them).
bool kbdQueued();

// The sysop's keyboard: standard input when it is a terminal and not the
// caller's line `lineFd`; in a local session a non-terminal input gives its
// bytes as keys; otherwise there is no local keyboard.
void kbdOpenLocal(int lineFd, bool localSession);
