// String and number helpers on short strings: number to text and back, the
// plural suffix, ASCII case mapping, padding, trimming, replacing, counting.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/short_string.h"

ShortString IntToText(int32_t n);
// Decimal or "$"-hexadecimal, optional sign, leading spaces skipped; -1 otherwise.
int32_t TextToInt(std::string_view s);
// "" for exactly 1, "s" for every other count.
const char* PluralSuffix(int32_t n);
char LowerCaseChar(char c);
char UpperCaseChar(char c);
ShortString UpperCaseText(std::string_view s);
uint8_t CountChar(char c, std::string_view s);
ShortString PadLeft(std::string_view s, int width);
ShortString ZeroPad(int32_t n, int width);
ShortString ReplaceChar(std::string_view s, char oldChar, char newChar);
ShortString TrimLeft(std::string_view s);
ShortString TrimRight(std::string_view s);
// ASCII-only case-insensitive comparison.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
