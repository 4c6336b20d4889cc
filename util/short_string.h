// Short strings: text of 0 to 255 single-byte characters held with its length,
// and fixed-width string fields of the binary records. Anything longer is cut.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

inline constexpr int kShortStringMax = 255;

// A length-prefixed text of at most 255 bytes; every way in cuts, none overflows.
struct ShortString {
  uint8_t len = 0;
  char text[kShortStringMax];

  // A static ShortString (and every table of them) is zero in the image
  // itself, so a slot the door never uses never costs a page; at run time
  // only the length is set.
  constexpr ShortString() {
    if (std::is_constant_evaluated())
      for (char& c : text) c = 0;
  }
  ShortString(std::string_view s) { assign(s); }  // NOLINT: implicit cut is the point
  ShortString(const char* s) { assign(s ? std::string_view(s) : std::string_view()); }
  ShortString(const std::string& s) { assign(std::string_view(s)); }

  void assign(std::string_view s) {
    len = static_cast<uint8_t>(s.size() > kShortStringMax ? kShortStringMax : s.size());
    if (len) std::memcpy(text, s.data(), len);
  }
  void clear() { len = 0; }
  bool empty() const { return len == 0; }
  int size() const { return len; }
  std::string_view view() const { return std::string_view(text, len); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(text, len); }
  char operator[](int i) const { return text[i]; }
  char& operator[](int i) { return text[i]; }

  // Appends as much of s as fits; returns false when something was cut.
  bool append(std::string_view s) {
    size_t room = kShortStringMax - len;
    size_t n = s.size() < room ? s.size() : room;
    if (n) std::memcpy(text + len, s.data(), n);
    len = static_cast<uint8_t>(len + n);
    return n == s.size();
  }
  bool push(char c) {
    if (len >= kShortStringMax) return false;
    text[len++] = c;
    return true;
  }
  ShortString& operator+=(std::string_view s) { append(s); return *this; }
  ShortString& operator+=(const ShortString& s) { append(s.view()); return *this; }
  ShortString& operator+=(const char* s) { append(std::string_view(s)); return *this; }
  ShortString& operator+=(char c) { push(c); return *this; }
};

inline ShortString operator+(ShortString a, std::string_view b) { a.append(b); return a; }
inline ShortString operator+(ShortString a, const ShortString& b) { a.append(b.view()); return a; }
inline ShortString operator+(ShortString a, const char* b) { a.append(std::string_view(b)); return a; }
inline ShortString operator+(ShortString a, const std::string& b) { a.append(std::string_view(b)); return a; }
inline ShortString operator+(ShortString a, char c) { a.push(c); return a; }
inline bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
inline bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
inline bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }

// The first n characters of s (all of s when it is shorter).
inline std::string_view LeftText(std::string_view s, size_t n) { return s.substr(0, n < s.size() ? n : s.size()); }

// A string field of a binary record: a length byte and room for N characters.
// Setting it never touches the bytes after the new text: the records keep what
// they held before, byte for byte, as their file formats require.
template <int N>
struct FixedString {
  static_assert(N >= 1 && N <= kShortStringMax, "field width");
  uint8_t len = 0;
  char text[N] = {};

  void set(std::string_view s) {
    len = static_cast<uint8_t>(s.size() > static_cast<size_t>(N) ? N : s.size());
    if (len) std::memcpy(text, s.data(), len);
  }
  FixedString& operator=(std::string_view s) { set(s); return *this; }
  FixedString& operator=(const ShortString& s) { set(s.view()); return *this; }
  FixedString& operator=(const char* s) { set(std::string_view(s)); return *this; }
  std::string_view view() const { return std::string_view(text, len); }
  operator std::string_view() const { return view(); }  // NOLINT
  ShortString str() const { return ShortString(view()); }
  bool empty() const { return len == 0; }
  int size() const { return len; }
  static constexpr int kWidth = 1 + N;  // bytes in the record

  void encode(uint8_t* out) const { out[0] = len; std::memcpy(out + 1, text, N); }
  // A stored length above N is cut to N so a damaged file never reads past the field.
  void decode(const uint8_t* in) {
    len = static_cast<uint8_t>(in[0] > N ? N : in[0]);
    std::memcpy(text, in + 1, N);
  }
};

template <int N>
inline bool operator==(const FixedString<N>& a, std::string_view b) { return a.view() == b; }
