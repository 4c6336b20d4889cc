// Caller output: routing to the caller's line and the local console, and the
// ANSI sequence builders (empty strings when ANSI is off).
#pragma once

#include <cstdint>

#include "util/short_string.h"

void ansiInit();
void doorWrite(const ShortString& s);
void doorWriteLn(const ShortString& s);
void doorWritePChar(const char* p);
void doorLocalWritePChar(const char* p);

ShortString ansiClrScr();
ShortString ansiClrEol();
ShortString ansiGotoXY(uint16_t x, uint16_t y);
ShortString ansiUp(uint16_t n);
ShortString ansiDown(uint16_t n);
ShortString ansiRight(uint16_t n);
ShortString ansiLeft(uint16_t n);
ShortString ansiColor(uint8_t fg, uint8_t bg);
ShortString ansiAttr(uint8_t a);
ShortString ansiMusic(const ShortString& m);

// PC colour index to ANSI colour index (its own inverse).
extern const uint8_t pcToAnsi[8];
