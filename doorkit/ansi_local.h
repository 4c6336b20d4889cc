// The local ANSI interpreter: renders caller text on the local console,
// carrying out the sequences it knows; its state survives between calls.
#pragma once

#include <cstdint>

#include "util/short_string.h"

struct AnsiLocalState {
  bool inSequence = false;
  bool justSawEsc = false;
  ShortString buffer;
  bool bold = false, blink = false;
  uint8_t currentForeground = 0;  // ANSI index 0-7
  uint16_t savedX = 0, savedY = 0;
  bool resetGiven = false, changed = false, fgGiven = false, fgApplied = false, bgGiven = false;
};
extern AnsiLocalState ansiLocal;

void ansiLocalWrite(const ShortString& s);
void ansiExecute(const ShortString& b);
void ansiApplyParam(int16_t p);
