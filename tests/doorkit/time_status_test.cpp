// Time accounting with a substituted clock, and the status line drawn on the
// bottom row of an 80x25 console.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/door_data.h"
#include "doorkit/time_status.h"
#include "kit_test_support.h"
#include "util/clock.h"

using namespace kittest;

namespace {

// A fake clock, remote mode with local output, and a text window on rows 1 to 24 that leaves row
// 25 to the status line. Also the user details the line shows.
class TimeStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKit();
    useFakeClock();
    doorKit.LocalMode = false;
    doorKit.LocalOutput = true;
    // Packs 24 in the high byte and 79 in the low byte.
    doorKit.doorLastWindMax = (24 << 8) | 79;
    conWindow(1, 1, 80, 24);
    doorKit.data.UserName = "John Smith";
    doorKit.data.UserNode = 3;
    doorKit.data.UserBaud = 38400;
    doorKit.data.UserTerm = 1;
    doorStartTimer();
  }
  void TearDown() override { platformSetTimeSource(nullptr); }
  // The timer has just started, so the time left equals the seconds given.
  void setLeft(int32_t seconds) {
    doorKit.data.UserTime = seconds;
    doorUpdateTime();
  }
};

// With 600 granted and 599 gone, 1 second is left and the update returns true; one more second
// makes it false. For idle time, exactly 600 seconds is not yet a timeout. In local mode neither
// limit applies and doorTimeNow is left alone.
TEST_F(TimeStatusTest, TimeLeftAndIdleLimits) {
  doorKit.data.UserTime = 600;
  doorKit.doorTimeStart = ClockSeconds() - 599;
  EXPECT_TRUE(doorUpdateTime());
  EXPECT_EQ(doorKit.doorTimeLeft, 1);
  doorKit.doorTimeStart -= 1;
  EXPECT_FALSE(doorUpdateTime());
  EXPECT_EQ(doorKit.doorTimeElapsed, 600);

  doorKit.doorInputTimeout = 600;
  doorKit.doorTimeOutStart = ClockSeconds() - 600;
  EXPECT_FALSE(doorInputTimedOut());
  doorKit.doorTimeOutStart -= 2;
  EXPECT_TRUE(doorInputTimedOut());

  doorKit.LocalMode = true;
  doorKit.doorTimeNow = 0;
  EXPECT_TRUE(doorUpdateTime());
  EXPECT_FALSE(doorInputTimedOut());
  EXPECT_EQ(doorKit.doorTimeNow, 0);
}

TEST_F(TimeStatusTest, StartTimerAndClockSteps) {
  advanceSeconds(10);
  doorStartTimer();
  EXPECT_EQ(doorKit.doorTimeOutStart, doorKit.doorTimeStart);
  doorKit.data.UserTime = 100;
  // 31 seconds read as 30, giving 70 left out of 100.
  advanceSeconds(31);  // readings move in steps of two seconds
  doorUpdateTime();
  EXPECT_EQ(doorKit.doorTimeElapsed, 30);
  EXPECT_EQ(doorKit.doorTimeLeft, 70);
}

// The whole row is drawn in attribute 0x70. The name starts at column 2, node, baud and terminal
// at column 26, and the time at column 64.
TEST_F(TimeStatusTest, FullLineAtItsColumns) {
  conSetAttr(0x1E);
  conGotoXY(5, 7);
  setLeft(307);
  doorStatusLine(true, false);
  std::string want(80, ' ');
  want.replace(1, 10, "John Smith");
  std::string info = "Node: 3  Baud: 38400  Term: ANSI";
  want.replace(25, info.size(), info);
  want.replace(63, 11, "Time:  5:07");
  EXPECT_EQ(std::string(conRowText(25)), want);
  for (int x = 1; x <= 80; ++x) EXPECT_EQ(conCell(x, 25).attr, 0x70) << x;
  // The main text area is exactly as before.
  EXPECT_EQ(conWhereX(), 5);
  EXPECT_EQ(conWhereY(), 7);
  EXPECT_EQ(conAttr(), 0x1E);
  int l, t, r, b;
  conGetWindow(l, t, r, b);
  EXPECT_EQ(b, 24);
  EXPECT_EQ(doorKit.doorLastTimeShown, 307);
}

TEST_F(TimeStatusTest, TimeTexts) {
  struct Case {
    int32_t left;
    const char* text;
  } cases[] = {{307, " 5:07"}, {600, "10:00"}, {121 * 60 + 5, "121:05"}, {-30, " 0:-30"}, {59, " 0:59"}};
  doorStatusLine(true, false);
  for (const Case& c : cases) {
    setLeft(c.left);
    doorStatusLine(false, true);
    std::string row(conRowText(25));
    EXPECT_EQ(row.substr(69, std::string(c.text).size()), c.text) << c.left;
  }
}

// A second call with the same time leaves "MARK" and the cursor alone. A changed time rewrites
// only the value's columns.
TEST_F(TimeStatusTest, UnchangedTimeTouchesNothing) {
  setLeft(307);
  doorStatusLine(true, false);
  conGotoXY(70, 1);
  conWindow(1, 25, 80, 25);
  conWrite("MARK");
  conWindow(1, 1, 80, 24);
  conGotoXY(9, 9);
  doorStatusLine(false, true);
  EXPECT_EQ(std::string(conRowText(25)).substr(0, 4), "MARK");
  EXPECT_EQ(conWhereX(), 9);
  setLeft(305);
  doorStatusLine(false, true);
  EXPECT_EQ(std::string(conRowText(25)).substr(69, 5), " 5:05");
  EXPECT_EQ(std::string(conRowText(25)).substr(0, 4), "MARK");  // only the value is redrawn
}

// Nothing is drawn without local output, nor in local mode.
TEST_F(TimeStatusTest, NeverDrawnLocallyOrWithoutLocalOutput) {
  setLeft(307);
  doorKit.LocalOutput = false;
  doorStatusLine(true, false);
  EXPECT_EQ(rowText(25), "");
  doorKit.LocalOutput = true;
  doorKit.LocalMode = true;
  doorStatusLine(true, false);
  EXPECT_EQ(rowText(25), "");
}

}  // namespace
