// PALAVER.CFG: the eight colours, whether callers may change servers, and the
// input timeout. Read once at start-up; every line and the file are optional.
#pragma once

#include <cstdint>

enum ColourSlot : int {
  kColourNormal,
  kColourHighlight,
  kColourUserAction,
  kColourUserNick,
  kColourUserMessage,
  kColourDoorMessage,
  kColourServerMessage,
  kColourErrorMessage,
  kColourSlots
};

struct ConfigState {
  uint8_t colours[kColourSlots] = {7, 15, 5, 13, 11, 3, 7, 12};
  bool allowServerChange = true;
};
extern ConfigState config;

// The ANSI sequence of a colour slot (empty for a plain-text caller).
#include "util/short_string.h"
ShortString Colour(ColourSlot slot);

bool ReadConfig();
