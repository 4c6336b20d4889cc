// Caller input: keys from the caller's line and the local keyboard, line
// entry with echo, bell and default, and erasing the caller's current line.
#pragma once

#include <cstdint>

#include "util/short_string.h"

bool doorKeyPressed();
char doorReadKey();
uint8_t doorReadLine(ShortString& s, const ShortString& defaultText, uint8_t maxLen, bool noEcho);
void doorEraseLine();
