// The local console: an in-memory text screen with a window, a cursor and a
// current attribute (PC text-mode model), mirrored to the sysop's terminal
// with ANSI sequences when standard output is a terminal.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int kConsoleMaxWidth = 256;
inline constexpr int kConsoleMaxHeight = 128;

struct ConsoleCell {
  char ch = ' ';
  uint8_t attr = 0x07;
};

// Coordinates held here are 0-based screen positions.
struct ConsoleState {
  int width = 80, height = 25;
  int winLeft = 0, winTop = 0, winRight = 79, winBottom = 24;  // inclusive
  int cursorX = 0, cursorY = 0;                                 // screen position
  uint8_t attr = 0x07;
  int mirrorFd = -1;  // terminal the screen is mirrored to, -1 for none
  ConsoleCell cells[kConsoleMaxHeight][kConsoleMaxWidth];
};
extern ConsoleState console;

// Sets up the screen: the terminal's size on `mirrorFd` (80x25 when unknown,
// or when mirrorFd is -1), blank, full window, attribute 7.
void conInit(int mirrorFd);
// A blank screen of a given size, not mirrored (tests).
void conReset(int width, int height);
bool conPresent();  // a terminal is mirrored

// The window, 1-based screen coordinates, inclusive; ignored when invalid.
void conWindow(int left, int top, int right, int bottom);
void conGetWindow(int& left, int& top, int& right, int& bottom);  // 1-based
// Cursor within the window, 1-based; a position outside the window is ignored.
void conGotoXY(int x, int y);
int conWhereX();  // 1-based within the window
int conWhereY();
void conClrScr();  // clears the window in the current attribute, cursor to its corner
void conClrEol();  // from the cursor to the window's right edge
void conSetAttr(uint8_t attr);
uint8_t conAttr();
// Replaces foreground and blink bits (value 0-15, plus 0x80 for blink).
void conSetForeground(uint8_t fg);
// Replaces background bits 4-6.
void conSetBackground(uint8_t bg);
// Writes text at the cursor: CR, LF, BS and BEL act; every other byte is a
// glyph. Wraps at the window's right edge and scrolls the window at its bottom.
void conWrite(std::string_view s);
// Cells hold CP437 characters; a terminal that takes UTF-8 gets them as UTF-8.
// conInit sets this from the locale (conLocaleIsUtf8); tests set it.
void conSetMirrorUtf8(bool on);
// The sysop's locale names UTF-8 (LC_ALL, LC_CTYPE or LANG, the first set).
bool conLocaleIsUtf8();
// Sends what the mirror has gathered to the terminal.
void conFlush();

// Reading the screen (1-based screen coordinates), for tests and the status line.
ConsoleCell conCell(int x, int y);
std::string_view conRowText(int y);  // the characters of one screen row

// conFlush, but only on the thread that set the screen up; the platform's
// waits call it so the sysop's terminal is current whenever the door pauses.
void conFlushIfOwner();

// The sysop's screen: standard output when it is a terminal and not the
// caller's line `lineFd` (-1 for none). The first call sets the screen up
// (conInit); a later one, once the line is known, only stops the mirror if
// standard output turns out to be that line.
void conOpenLocal(int lineFd);
