// PALAVER.CFG: the eight colours, whether callers may change servers and to
// which servers, the input timeout and the TLS checks. Read once at start-up; every line and the file are optional.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/charset.h"
#include "util/short_string.h"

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
  bool tlsVerify = true;         // TLSVERIFY: check the server's certificate and name
  ShortString tlsCaFile;         // TLSCAFILE: a further trusted CA file (PEM), as written
  bool allowedServersSet = false;  // ALLOWEDSERVERS present: /SERVER reaches only these
  ShortString allowedServers;    // ALLOWEDSERVERS: the list as written
  bool charsetGiven = false;  // CHARSET named a known set: callers on a line default to it
  Charset charset = Charset::kCp437;
  bool mentionBell = true;  // a mention of the caller's nickname rings the bell
};
extern ConfigState config;

// The ANSI sequence of a colour slot (empty for a plain-text caller).
ShortString Colour(ColourSlot slot);
// The same sequence without a copy, for displays built line by line; valid
// until the next call for that slot.
std::string_view ColourSequence(ColourSlot slot);

// Reads homeDirectory + "PALAVER.CFG"; false when it cannot be opened.
// The input timeout it sets is the kit's doorInputTimeout.
bool ReadConfig();
// Prepares and applies one line of the file (needs LocalMode settled).
void ApplyConfigLine(std::string_view line);
