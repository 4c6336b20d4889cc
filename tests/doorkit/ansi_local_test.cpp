// The local ANSI interpreter: the fixture file of cases, hostile input, and
// the round trip of colour attributes through the sequence builders.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "doorkit/ansi_local.h"
#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "kit_test_support.h"
#include "platform/console.h"

using namespace kittest;

namespace {

// Unescapes a quoted fixture string; false when it is malformed.
bool unquote(const std::string& in, std::string& out) {
  size_t a = in.find('"'), b = in.rfind('"');
  if (a == std::string::npos || b == a) return false;
  out.clear();
  for (size_t i = a + 1; i < b; ++i) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= b) return false;
    switch (in[i]) {
      case 'e': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'f': out += '\f'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
        if (i + 2 >= b) return false;
        out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: return false;
    }
  }
  return true;
}

void resetScreen() {
  resetKit();
  ansiInit();
}

TEST(AnsiLocalCases, FixtureFile) {
  std::ifstream f(std::string(PALAVER_SOURCE_DIR) + "/tests/doorkit/ansi_cases.txt");
  ASSERT_TRUE(f.good());
  std::string line;
  int n = 0, checks = 0;
  while (std::getline(f, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE("ansi_cases.txt:" + std::to_string(n) + ": " + line);
    std::istringstream in(line);
    std::string word;
    in >> word;
    int x = 0, y = 0, r = 0, b = 0;
    unsigned h = 0;
    std::string text;
    if (word == "RESET") {
      resetScreen();
    } else if (word == "PUSH") {
      ASSERT_TRUE(unquote(line, text));
      ansiLocalWrite(ShortString(text));
    } else if (word == "GOTO") {
      ASSERT_EQ(std::sscanf(line.c_str(), "GOTO %d,%d", &x, &y), 2);
      conGotoXY(x, y);
    } else if (word == "ATTR") {
      ASSERT_EQ(std::sscanf(line.c_str(), "ATTR %x", &h), 1);
      conSetAttr(static_cast<uint8_t>(h));
    } else if (word == "ANSI") {
      doorKit.ansiEnabled = line.find("on") != std::string::npos;
    } else if (word == "WINDOW") {
      ASSERT_EQ(std::sscanf(line.c_str(), "WINDOW %d,%d,%d,%d", &x, &y, &r, &b), 4);
      conWindow(x, y, r, b);
    } else if (word == "?cursor") {
      ++checks;
      ASSERT_EQ(std::sscanf(line.c_str(), "?cursor = %d,%d", &x, &y), 2);
      EXPECT_EQ(conWhereX(), x);
      EXPECT_EQ(conWhereY(), y);
    } else if (word == "?attr") {
      ++checks;
      ASSERT_EQ(std::sscanf(line.c_str(), "?attr = %x", &h), 1);
      EXPECT_EQ(conAttr(), h);
    } else if (word == "?cellattr") {
      ++checks;
      ASSERT_EQ(std::sscanf(line.c_str(), "?cellattr %d,%d = %x", &x, &y, &h), 3);
      EXPECT_EQ(conCell(x, y).attr, h);
    } else if (word == "?row") {
      ++checks;
      ASSERT_EQ(std::sscanf(line.c_str(), "?row %d", &y), 1);
      ASSERT_TRUE(unquote(line, text));
      EXPECT_EQ(rowText(y), text);
    } else if (word == "?buffer") {
      ++checks;
      ASSERT_TRUE(unquote(line, text));
      EXPECT_EQ(ansiLocal.buffer.str(), text);
    } else if (word == "?bold" || word == "?blink") {
      ++checks;
      ASSERT_EQ(std::sscanf(line.c_str() + word.size(), " = %d", &x), 1);
      EXPECT_EQ(word == "?bold" ? ansiLocal.bold : ansiLocal.blink, x != 0);
    } else {
      ADD_FAILURE() << "unknown fixture word";
    }
  }
  EXPECT_GT(checks, 40);
}

TEST(AnsiLocal, HostileInputStaysInsideTheWindowAndBounded) {
  const char alphabet[] = "\x1b\x1b\x1b[[[;;0123456789ABCDHJKfkmsu\x0e\r\n\b\t\f xX";
  for (int window = 0; window < 2; ++window) {
    resetScreen();
    if (window) conWindow(11, 5, 15, 7);  // narrower than a tab stop
    int l, t, r, b;
    conGetWindow(l, t, r, b);
    std::mt19937 rng(1234 + window);
    for (int round = 0; round < 3000; ++round) {
      std::string s;
      int len = static_cast<int>(rng() % 300);
      for (int i = 0; i < len; ++i) s += alphabet[rng() % (sizeof alphabet - 1)];
      ansiLocalWrite(ShortString(s));
      ASSERT_GE(conWhereX(), 1);
      ASSERT_GE(conWhereY(), 1);
      ASSERT_LE(conWhereX(), r - l + 1);
      ASSERT_LE(conWhereY(), b - t + 1);
    }
  }
  // An unterminated sequence of 600 characters keeps at most 255 of them.
  resetScreen();
  ansiLocalWrite("\x1b[");
  for (int i = 0; i < 3; ++i) ansiLocalWrite(ShortString(std::string(200, '1')));
  EXPECT_EQ(ansiLocal.buffer.size(), 255);
  EXPECT_TRUE(ansiLocal.inSequence);
  // Its terminator ends it: the stored text, not a colour, since the final
  // character did not fit; then plain text flows again.
  ansiLocalWrite("mZ");
  EXPECT_FALSE(ansiLocal.inSequence);
  EXPECT_TRUE(ansiLocal.buffer.empty());
  EXPECT_EQ(conCell(conWhereX() - 1, conWhereY() + 0).ch, 'Z');
}

TEST(AnsiLocal, KitColoursRoundTripFromAFreshInterpreter) {
  for (int a = 0; a < 256; ++a) {
    resetScreen();
    ShortString seq = ansiAttr(static_cast<uint8_t>(a));
    ASSERT_EQ(seq.size(), 12);
    conSetAttr(0x5A);
    ansiLocalWrite(seq);
    EXPECT_EQ(conAttr(), a) << std::hex << a;
  }
}

TEST(AnsiLocal, KitColoursRoundTripInSequence) {
  // One interpreter through every attribute in turn. A blink colour after a
  // bright one keeps the bright foreground (its sequence starts with 5, not
  // 0, so bold is never cleared), as it does on the caller's own terminal;
  // every other attribute comes back exactly.
  resetScreen();
  bool boldBefore = false;
  for (int a = 0; a < 256; ++a) {
    ShortString seq = ansiAttr(static_cast<uint8_t>(a));
    ansiLocalWrite(seq);
    bool blink = a & 0x80, bright = a & 0x08;
    int expected = a;
    if (blink && !bright && boldBefore) expected = a | 0x08;
    EXPECT_EQ(conAttr(), expected) << std::hex << a;
    boldBefore = blink ? (bright || boldBefore) : bright;
  }
  // The colours the door uses, after any history, and the named examples.
  for (int prev = 0; prev < 256; ++prev) {
    for (uint8_t a : {0x07, 0x0F, 0x0E, 0x0A, 0x0B, 0x0C, 0x09, 0x03, 0x1E, 0x4F, 0x70}) {
      ansiLocalWrite(ansiAttr(static_cast<uint8_t>(prev)));
      ansiLocalWrite(ansiAttr(a));
      EXPECT_EQ(conAttr(), a) << std::hex << prev << " then " << int(a);
    }
  }
  resetScreen();
  ansiLocalWrite(ansiAttr(0x8C));
  EXPECT_EQ(conAttr(), 0x8C);
}

}  // namespace
