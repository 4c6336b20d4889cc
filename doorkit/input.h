// Caller input: keys from the caller's line and the local keyboard, line
// entry with echo, bell and default, and erasing the caller's current line.
#pragma once

#include <cstdint>

#include "util/short_string.h"

bool doorKeyPressed();
char doorReadKey();
// The last key read came from the sysop's terminal keyboard, which sends its
// cursor keys as 0 and a scan code (the caller's terminal sends ESC sequences).
bool doorKeyFromKeyboard();
uint8_t doorReadLine(ShortString& s, const ShortString& defaultText, uint8_t maxLen, bool noEcho);
void doorEraseLine();
