// A model of the caller's row: applies what the door writes (characters, CR,
// BS, BEL, ESC [ K and colour sequences) and tells what the row shows and
// where the cursor is, to check that the screen always matches the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/charset.h"

struct RowModel {
  std::vector<std::string> cells;  // one character per column
  size_t column = 1;
  bool utf8 = false;
  std::string partial;  // a UTF-8 character still arriving
  enum { kText, kEsc, kCsi } state = kText;

  void feed(std::string_view bytes) {
    for (char c : bytes) put(c);
  }
  void put(char c) {
    if (state == kEsc) {
      state = c == '[' ? kCsi : kText;
      return;
    }
    if (state == kCsi) {
      if (c >= 0x40 && c <= 0x7e) {
        state = kText;
        if (c == 'K' && cells.size() >= column) cells.resize(column - 1);
      }
      return;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\x1b') {
      state = kEsc;
    } else if (c == '\r') {
      column = 1;
    } else if (c == '\n') {
      cells.clear();  // a fresh row below
    } else if (c == '\b') {
      if (column > 1) --column;
    } else if (u < 0x20) {
      // BEL and the like take no column
    } else if (utf8 && u >= 0x80) {
      partial += c;
      unsigned char lead = static_cast<unsigned char>(partial[0]);
      size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (partial.size() >= need) {
        place(partial);
        partial.clear();
      }
    } else {
      place(std::string(1, c));
    }
  }
  void place(const std::string& ch) {
    if (cells.size() < column) cells.resize(column, " ");
    cells[column - 1] = ch;
    ++column;
  }
  std::string text() const {
    std::string s;
    for (const std::string& c : cells) s += c;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

// Line text as the caller's row shows it: each character in the caller's set,
// one column each, so one without a single-byte form in a single-byte set is "?".
inline std::string OneColumnEach(std::string_view text) {
  std::string out;
  char buf[kCharsetMaxBytes];
  for (size_t pos = 0; pos < text.size();) {
    int n = EncodeForCharset(DecodeIrcChar(text, pos), CallerCharset(), buf);
    if (CallerCharset() != Charset::kUtf8 && n != 1)
      out += '?';
    else
      out.append(buf, static_cast<size_t>(n));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();  // as RowModel::text shows it
  return out;
}
