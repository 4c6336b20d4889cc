// String and number helpers: pure functions, no state, results cut at 255.
#include "util/text_helpers.h"

// Digits are written from the right end of buf backwards, and the sign goes in last. The 12 bytes
// hold the 11 characters of -2147483648. For -305 the loop stores 5, 0 and 3, then '-'.
ShortString IntToText(int32_t n) {
  char buf[12];
  int pos = sizeof buf;
  // Work on the magnitude as unsigned so the smallest int32 keeps every digit.
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  do {
    buf[--pos] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  if (n < 0) buf[--pos] = '-';
  return ShortString(std::string_view(buf + pos, sizeof buf - pos));
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spaces are skipped only in front, so any trailing character returns -1, and so does nothing left
// after the sign. A "$" prefix takes 1 to 8 hex digits and the sign applies afterwards, so "-$10"
// gives -16. Because -1 is also the error result, the text "-1" and bad text return the same
// value.
int32_t TextToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return -1;
  int64_t value = 0;
  if (s[i] == '$') {
    ++i;
    size_t digits = s.size() - i;
    if (digits < 1 || digits > 8) return -1;
    for (; i < s.size(); ++i) {
      int d = HexDigit(s[i]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    // Eight hex digits above $7FFFFFFF do not fit a signed 32-bit number.
    if (value > INT32_MAX) return -1;
  } else {
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      value = value * 10 + (s[i] - '0');
      // A negative number may reach INT32_MAX + 1, so "-2147483648" parses while "2147483648"
      // returns -1. This check also stops a long run of digits before the int64_t could overflow.
      if (value > static_cast<int64_t>(INT32_MAX) + negative) return -1;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

const char* PluralSuffix(int32_t n) { return n == 1 ? "" : "s"; }

char LowerCaseChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char UpperCaseChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

ShortString UpperCaseText(std::string_view s) {
  ShortString r(s);
  for (int i = 0; i < r.len; ++i) r.text[i] = UpperCaseChar(r.text[i]);
  return r;
}

// The cast takes the count modulo 256, so 300 matches give 44.
uint8_t CountChar(char c, std::string_view s) {
  unsigned n = 0;
  for (char x : s) n += x == c;
  return static_cast<uint8_t>(n);
}

// Spaces come first until s would reach width, then s is appended whole. Text already at or beyond
// width gets no padding and is cut only at 255. For "42" with width 5 the result is "   42".
ShortString PadLeft(std::string_view s, int width) {
  ShortString r;
  if (width < 255) {
    for (int i = static_cast<int>(s.size()); i < width; ++i) r.push(' ');
  }
  r.append(s);
  return r;
}

// The spaces from PadLeft become zeros, so 7 with width 3 gives "007".
ShortString ZeroPad(int32_t n, int width) {
  return ReplaceChar(PadLeft(IntToText(n).view(), width).view(), ' ', '0');
}

ShortString ReplaceChar(std::string_view s, char oldChar, char newChar) {
  ShortString r(s);
  for (int i = 0; i < r.len; ++i)
    if (r.text[i] == oldChar) r.text[i] = newChar;
  return r;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

ShortString TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return ShortString(s.substr(i));
}

ShortString TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return ShortString(s.substr(0, n));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperCaseChar(a[i]) != UpperCaseChar(b[i])) return false;
  return true;
}
