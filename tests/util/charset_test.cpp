// Character sets: tables, UTF-8 with the Windows-1252 fallback, the caller's set.
#include <gtest/gtest.h>

#include <string>

#include "util/charset.h"

// EncodeForCharset writes into the buffer and returns how many bytes it used. kCharsetMaxBytes is
// the most any single code point can need.
static std::string Encode(uint32_t cp, Charset set) {
  char buf[kCharsetMaxBytes];
  return std::string(buf, EncodeForCharset(cp, set, buf));
}

static std::string Irc(std::string_view in, Charset set) {
  std::string out;
  ConvertIrcText(in, set, out);
  return out;
}

TEST(Cp437, TableRoundTripsEverySendableByte) {
  // Every byte from 0x20 up to 0xFE except 0x7F maps to a code point and back to itself. 0x7F and
  // 0xFF are left out because their code points are never sent as those bytes.
  for (int b = 0x20; b < 0xFF; ++b) {
    if (b == 0x7F) continue;
    uint32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_EQ(UnicodeToCp437(cp), b) << std::hex << b;
    EXPECT_EQ(Encode(cp, Charset::kCp437), std::string(1, static_cast<char>(b))) << std::hex << b;
  }
  // Known corners of the table.
  EXPECT_EQ(Cp437ToUnicode(0x01), 0x263Au);
  EXPECT_EQ(Cp437ToUnicode(0x7F), 0x2302u);
  EXPECT_EQ(Cp437ToUnicode(0x82), 0xE9u);
  EXPECT_EQ(Cp437ToUnicode(0xC9), 0x2554u);
  EXPECT_EQ(Cp437ToUnicode(0xE0), 0x3B1u);
  EXPECT_EQ(Cp437ToUnicode(0xFF), 0xA0u);
}

TEST(Cp437, ControlGlyphsAndTheTelnetByteAreNeverSent) {
  // The smiley, the house and the no-break space have CP437 bytes that are
  // control bytes on the line: they go out as plain forms instead.
  EXPECT_EQ(UnicodeToCp437(0x263A), -1);
  EXPECT_EQ(UnicodeToCp437(0x2302), -1);
  EXPECT_EQ(UnicodeToCp437(0xA0), -1);
  EXPECT_EQ(Encode(0xA0, Charset::kCp437), " ");
  EXPECT_EQ(Encode(0x263A, Charset::kCp437), ":)");
  // Code points below 0x30000, skipping surrogates, in every set: each encodes to between 1 and
  // kCharsetMaxBytes bytes, with no control byte, DEL or 0xFF. ASCII output also stays below 0x80.
  for (uint32_t cp = 0; cp < 0x30000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    for (Charset set : {Charset::kAscii, Charset::kCp437, Charset::kUtf8}) {
      std::string s = Encode(cp, set);
      ASSERT_GE(s.size(), 1u);
      ASSERT_LE(s.size(), static_cast<size_t>(kCharsetMaxBytes));
      for (char c : s) {
        uint8_t b = static_cast<uint8_t>(c);
        ASSERT_TRUE(b >= 0x20 && b != 0x7F && b != 0xFF) << std::hex << cp << " " << CharsetName(set);
        if (set == Charset::kAscii) {
          ASSERT_LT(b, 0x80) << std::hex << cp;
        }
      }
    }
  }
}

TEST(EncodeForCharset, EachSetTable) {
  // CP437 uses its own byte where the table has the code point, and otherwise the same plain
  // fallback as ASCII. A character with no fallback becomes '?', as does every control code. Tab
  // becomes a blank.
  struct Case { uint32_t cp; const char* ascii; const char* cp437; const char* utf8; } cases[] = {
      {'A', "A", "A", "A"},
      {0xE9, "e", "\x82", "\xC3\xA9"},           // é
      {0xDF, "ss", "\xE1", "\xC3\x9F"},          // ß
      {0x20AC, "E", "E", "\xE2\x82\xAC"},        // €
      {0x201C, "\"", "\"", "\xE2\x80\x9C"},      // “
      {0x2019, "'", "'", "\xE2\x80\x99"},        // ’
      {0x2026, "...", "...", "\xE2\x80\xA6"},    // …
      {0xC3, "A", "A", "\xC3\x83"},              // Ã: not in CP437
      {0x0142, "l", "l", "\xC5\x82"},            // ł
      {0x2554, "+", "\xC9", "\xE2\x95\x94"},     // ╔
      {0x2550, "-", "\xCD", "\xE2\x95\x90"},     // ═
      {0x2588, "#", "\xDB", "\xE2\x96\x88"},     // █
      {0x3A3, "?", "\xE4", "\xCE\xA3"},          // Σ
      {0x4E2D, "?", "?", "\xE4\xB8\xAD"},        // 中
      {0x1F600, "?", "?", "\xF0\x9F\x98\x80"},   // an emoji
      {0x07, "?", "?", "?"},                     // bell
      {0x1B, "?", "?", "?"},                     // escape
      {0x7F, "?", "?", "?"},
      {0x9B, "?", "?", "?"},                     // the C1 CSI
      {'\t', " ", " ", " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.cp, Charset::kAscii), c.ascii) << std::hex << c.cp;
    EXPECT_EQ(Encode(c.cp, Charset::kCp437), c.cp437) << std::hex << c.cp;
    EXPECT_EQ(Encode(c.cp, Charset::kUtf8), c.utf8) << std::hex << c.cp;
  }
}

TEST(DecodeIrcChar, ValidUtf8AndTheWindows1252Fallback) {
  // A valid UTF-8 sequence decodes as one character. Otherwise only the lead byte is taken, read
  // as Windows-1252, and decoding restarts at the next byte. Bytes that Windows-1252 leaves
  // unassigned come back as the same code point.
  struct Case { const char* in; std::u32string out; } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", U"Grüße"},
      {"Gr\xFC\xDF" "e", U"Grüße"},                       // Latin-1
      {"\x80 \x93q\x94 \x85", U"€ “q” …"},                // Windows-1252
      {"\xE2\x82\xAC\x80", U"€€"},                        // mixed in one line
      {"\xC3", U"Ã"},                                     // cut at the end
      {"\xE2\x82", U"â\u201A"},                           // cut sequence: each byte alone
      {"\xC0\xAF", U"À¯"},                                // overlong
      {"\xED\xA0\x80", U"í\u00A0\u20AC"},                 // a surrogate
      {"\xF4\x90\x80\x80", U"ô\u0090\u20AC\u20AC"},       // above U+10FFFF
      {"\xF0\x9F\x98\x80!", U"\U0001F600!"},
      {"\x81\x8D", U"\u0081\u008D"},                      // unassigned in Windows-1252
  };
  for (const auto& c : cases) {
    std::string_view in(c.in);
    std::u32string got;
    size_t pos = 0;
    while (pos < in.size()) got.push_back(DecodeIrcChar(in, pos));
    EXPECT_TRUE(got == c.out) << c.in;
  }
}

TEST(ConvertIrcText, IntoEachSet) {
  EXPECT_EQ(Irc("Gr\xC3\xBC\xC3\x9F" "e", Charset::kCp437), "Gr\x81\xE1" "e");
  EXPECT_EQ(Irc("Gr\xC3\xBC\xC3\x9F" "e", Charset::kAscii), "Grusse");
  EXPECT_EQ(Irc("Gr\xFC\xDF" "e", Charset::kUtf8), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(Irc("\x93" "caf\xE9\x94 \x80" "5", Charset::kCp437), "\"caf\x82\" E5");
  // Escape and bell become '?', so an IRC message cannot send terminal control sequences to the
  // caller.
  EXPECT_EQ(Irc("a\x1B[2Jb\x07", Charset::kUtf8), "a?[2Jb?");
  EXPECT_EQ(Irc("\xC2\x9B" "31m", Charset::kUtf8), "?31m");
}

TEST(ConvertCp437Text, HelpFileBytes) {
  std::string out;
  // Unlike IRC text, control bytes such as CR, LF and escape pass through. Only the CP437 graphics
  // and letters are re-encoded.
  ConvertCp437Text("\xC9\xCD\xBB caf\x82\r\n\x1B[1m", Charset::kUtf8, out);
  EXPECT_EQ(out, "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9\r\n\x1B[1m");
  out.clear();
  ConvertCp437Text("\xC9\xCD\xBB caf\x82", Charset::kAscii, out);
  EXPECT_EQ(out, "+-+ cafe");
  out.clear();
  ConvertCp437Text("\xC9\xCD\xBB", Charset::kCp437, out);
  EXPECT_EQ(out, "\xC9\xCD\xBB");
}

TEST(Utf8, SequenceLengthAndEncode) {
  struct Case { uint8_t lead; int len; } lens[] = {
      {0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2}, {0xDF, 2},
      {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0},
  };
  for (const auto& c : lens) EXPECT_EQ(Utf8SequenceLength(c.lead), c.len) << std::hex << int(c.lead);
  // Every scalar value encodes to a sequence that decodes back to itself.
  char buf[4];
  // Every code point up to 0x20000 is tried, then every 97th, which still covers the four-byte
  // range in few steps.
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x20000 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    int n = Utf8Encode(cp, buf);
    ASSERT_EQ(Utf8SequenceLength(static_cast<uint8_t>(buf[0])), n) << std::hex << cp;
    size_t pos = 0;
    ASSERT_EQ(DecodeIrcChar(std::string_view(buf, n), pos), cp);
    ASSERT_EQ(pos, static_cast<size_t>(n));
    ASSERT_EQ(TypedCharToUnicode(std::string_view(buf, n), Charset::kUtf8), cp);
  }
}

TEST(TypedCharToUnicode, EachSet) {
  EXPECT_EQ(TypedCharToUnicode("\x82", Charset::kCp437), 0xE9u);
  // In the ASCII set a high byte is still read through the CP437 table.
  EXPECT_EQ(TypedCharToUnicode("\xDB", Charset::kAscii), 0x2588u);
  EXPECT_EQ(TypedCharToUnicode("a", Charset::kCp437), uint32_t('a'));
  // Control bytes such as backspace and DEL come back as themselves, so editing keys still reach
  // the input code.
  EXPECT_EQ(TypedCharToUnicode("\x08", Charset::kCp437), 8u);
  EXPECT_EQ(TypedCharToUnicode("\x7F", Charset::kCp437), 0x7Fu);
  EXPECT_EQ(TypedCharToUnicode("\xC3\xA9", Charset::kUtf8), 0xE9u);
  // In UTF-8 the bytes must be exactly one complete, valid sequence. A cut, extra, stray, overlong
  // or empty input gives the replacement character.
  EXPECT_EQ(TypedCharToUnicode("\xC3", Charset::kUtf8), kReplacementChar);
  EXPECT_EQ(TypedCharToUnicode("\xC3\xA9x", Charset::kUtf8), kReplacementChar);
  EXPECT_EQ(TypedCharToUnicode("\xE9", Charset::kUtf8), kReplacementChar);
  EXPECT_EQ(TypedCharToUnicode("\xC0\x80", Charset::kUtf8), kReplacementChar);
  EXPECT_EQ(TypedCharToUnicode("", Charset::kUtf8), kReplacementChar);
}

TEST(CharsetNames, SwitchSpellingsAndReset) {
  Charset set = Charset::kAscii;
  // Names match in any letter case, and UTF-8 is accepted with or without the hyphen. An unknown
  // or empty name returns false. The set is only checked when a name is accepted.
  struct Case { const char* name; bool ok; Charset set; } cases[] = {
      {"cp437", true, Charset::kCp437}, {"UTF8", true, Charset::kUtf8}, {"utf-8", true, Charset::kUtf8},
      {"Ascii", true, Charset::kAscii}, {"latin1", false, Charset::kAscii}, {"", false, Charset::kAscii},
  };
  for (const auto& c : cases) {
    set = Charset::kAscii;
    EXPECT_EQ(CharsetFromName(c.name, set), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(set, c.set) << c.name;
    }
  }
  SetCallerCharset(Charset::kUtf8);
  EXPECT_EQ(CallerCharset(), Charset::kUtf8);
  // CharsetReset puts the caller's set back to CP437, whatever was chosen before.
  CharsetReset();
  EXPECT_EQ(CallerCharset(), Charset::kCp437);
}
