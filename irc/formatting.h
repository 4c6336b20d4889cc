// IRC text to the caller's screen: formatting codes (colours, bold, italics,
// underline, strikethrough, monospace, reverse, reset) become ANSI attributes
// or vanish, and every character goes out in the caller's set.
#pragma once

#include <string>
#include <string_view>

#include "util/charset.h"

// Converts a display built from server lines into the caller's bytes, appended
// to out. The display's own ANSI sequences (ESC ...) are the door's colours and
// pass unchanged; each one is the colour a message's formatting starts from and
// returns to, after its line (CR LF) and at every reset. With ansi off every
// formatting code is removed. Other control bytes from IRC become "?". The
// display must hold no ESC from the server (reception makes those visible).
void ConvertIrcDisplay(std::string_view display, Charset set, bool ansi, std::string& out);
// True when ConvertIrcDisplay would give the display back unchanged (plain
// ASCII text, CR LF pairs and, with ansi, the door's sequences): most server
// traffic, which then needs no second copy.
bool DisplayPassesUnchanged(std::string_view display, bool ansi);

// The nearest of the 16 PC colours (0-15, blue = 1) to an IRC colour number
// (0-98); -1 for 99 and above (the default colour).
int IrcColourToPc(int ircColour);
// The nearest of the 16 PC colours to an RGB colour.
int RgbToPc(uint32_t rgb);
