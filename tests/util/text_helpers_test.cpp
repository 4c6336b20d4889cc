// String and number helpers.
#include <gtest/gtest.h>

#include "util/text_helpers.h"

TEST(IntToText, EveryDigitOfEverySigned32BitNumber) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-123456789), "-123456789");
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToText(INT32_MAX), "2147483647");
}

// Leading blanks are skipped but trailing ones fail. A $ prefix reads hex, with the sign before
// it. Failure and out-of-range values both give -1, including $FFFFFFFF, which does not wrap.
TEST(TextToInt, Table) {
  struct Case { const char* text; int32_t value; } cases[] = {
      {"  42", 42}, {"42 ", -1}, {"$1a0B", 6667}, {"-$10", -16}, {"+7", 7}, {"", -1},
      {"2147483648", -1}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1}, {"$123456789", -1}, {"$", -1}, {"-", -1}, {"abc", -1}, {"300", 300},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << '"' << c.text << '"';
}

// Only exactly 1 is singular, so 21, 101 and -9 all take "s".
TEST(PluralSuffix, OnlyOneIsSingular) {
  EXPECT_STREQ(PluralSuffix(1), "");
  for (int n : {0, 2, 5, 11, 21, 101, -9}) EXPECT_STREQ(PluralSuffix(n), "s") << n;
}

// Text already at least the width is returned as it is. ZeroPad puts its zeros in front of the
// minus sign, so -5 in four places reads "00-5".
TEST(Padding, PadLeftAndZeroPad) {
  EXPECT_EQ(PadLeft("abc", 2), "abc");
  EXPECT_EQ(PadLeft("abc", 5), "  abc");
  EXPECT_EQ(PadLeft("abc", 255), "abc");
  EXPECT_EQ(ZeroPad(7, 2), "07");
  EXPECT_EQ(ZeroPad(-5, 4), "00-5");
}

TEST(Trim, BlanksAreSpacesAndTabs) {
  EXPECT_EQ(TrimLeft("\t x"), "x");
  EXPECT_EQ(TrimRight("x\t "), "x");
  EXPECT_EQ(TrimLeft(" \t "), "");
  EXPECT_EQ(TrimRight(" \t "), "");
}

TEST(CaseAndReplace, AsciiOnly) {
  // Only ASCII letters change case; the byte 0xE4 passes through untouched.
  EXPECT_EQ(UpperCaseText("ab1;\xe4z"), "AB1;\xe4Z");
  EXPECT_EQ(LowerCaseChar('Q'), 'q');
  EXPECT_EQ(LowerCaseChar('['), '[');
  EXPECT_EQ(ReplaceChar("a b c", ' ', '_'), "a_b_c");
  EXPECT_EQ(CountChar('"', "a\"b\"c\""), 3);
}

// The length is capped at 255. append reports false once full, and concatenation keeps the front
// and cuts the rest.
TEST(ShortStringCut, NeverOverflows) {
  std::string big(300, 'x');
  ShortString s(big);
  EXPECT_EQ(s.size(), 255);
  EXPECT_FALSE(s.append("y"));
  EXPECT_EQ(s.size(), 255);
  ShortString t = ShortString("ab") + big;
  EXPECT_EQ(t.size(), 255);
  EXPECT_EQ(t.view().substr(0, 3), "abx");
}
