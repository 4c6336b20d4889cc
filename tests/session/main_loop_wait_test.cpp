// The main loop's time-out: the clock's two-second steps and the nearest of
// the status clock, the time warnings, the time limit and the idle limit.
#include "session/main_loop_wait.h"

#include <gtest/gtest.h>

#include "doorkit/door_data.h"
#include "doorkit/time_status.h"
#include "session/main_loop.h"
#include "session_test_util.h"

namespace {

class MainLoopWaitTest : public ::testing::Test {
 protected:
  SocketPair caller;

  void SetUp() override {
    ResetSessionState();
    UseCallerLine(caller);
    FakeClock::Install();
    doorKit.data.UserTime = 3600;
    doorKit.doorInputTimeout = 100000;
    doorStartTimer();
    doorUpdateTime();
    doorKit.doorLastTimeShown = doorKit.doorTimeLeft;
  }
  void TearDown() override { platformSetTimeSource(nullptr); }
  // 12:00:00 plus `seconds` and `hundredths`.
  static void At(int seconds, int hundredths) {
    FakeClock::At(seconds);
    FakeClock::now.hundredths = hundredths;
  }
};

TEST_F(MainLoopWaitTest, ClockStepsAreTwoSecondsAtEvenSeconds) {
  struct {
    int second, hundredths, advance, ms;
  } cases[] = {
      {0, 0, 1, 2010},   {0, 0, 2, 2010},   {0, 0, 3, 4010},   {1, 50, 1, 510},       {1, 99, 1, 20},
      {0, 99, 1, 1020},  {1, 0, 300, 299010}, {0, 0, 0, 0},    {0, 0, -5, 0},
  };
  for (const auto& c : cases) {
    At(c.second, c.hundredths);
    EXPECT_EQ(MsUntilClockAdvance(c.advance), c.ms) << c.second << "." << c.hundredths << " +" << c.advance;
  }
  EXPECT_EQ(MsUntilClockAdvance(INT32_MAX), INT32_MAX);
}

TEST_F(MainLoopWaitTest, TermsFoldToTheNearest) {
  EXPECT_EQ(EarlierDue(kNothingDue, kNothingDue), kNothingDue);
  EXPECT_EQ(EarlierDue(kNothingDue, 7), 7);
  EXPECT_EQ(EarlierDue(7, kNothingDue), 7);
  EXPECT_EQ(EarlierDue(7, 0), 0);
  EXPECT_EQ(EarlierDue(3, 9), 3);
}

TEST_F(MainLoopWaitTest, TheStatusClockWakesAtEveryStep) {
  doorKit.LocalOutput = true;
  At(0, 0);
  EXPECT_EQ(MainLoopWaitMs(), 2010);
  At(1, 50);
  EXPECT_EQ(MainLoopWaitMs(), 510);
  At(2, 0);  // the time left has moved and the status line not yet shown it
  EXPECT_EQ(MainLoopWaitMs(), 0);
  doorStatusLine(false, true);
  EXPECT_EQ(MainLoopWaitMs(), 2010);
}

TEST_F(MainLoopWaitTest, WithoutAStatusLineWarningsAndLimitsSetTheWait) {
  struct {
    int32_t userTime, inputTimeout, at;
    uint16_t lastWarned;
    int32_t ms;
  } cases[] = {
      {600, 100000, 0, 0, 300 * 1000 + 10},    // the 5-minute warning
      {600, 100000, 300, 0, 0},                // due now
      {600, 100000, 300, 5, 120 * 1000 + 10},  // warned: the 3-minute one next
      {600, 100000, 480, 3, 60 * 1000 + 10},   // then the 1-minute one
      {600, 100000, 540, 1, 60 * 1000 + 10},   // then the limit
      {600, 100000, 600, 1, 0},                // the time is up
      {50, 100000, 0, 0, 50 * 1000 + 10},      // a limit under the warnings
      {3600, 30, 0, 0, 32 * 1000 + 10},        // idle for 31 seconds: the step after
      {3600, 30, 20, 0, 12 * 1000 + 10},
      {3600, 30, 32, 0, 0},
  };
  for (const auto& c : cases) {
    doorKit.data.UserTime = c.userTime;
    doorKit.doorInputTimeout = c.inputTimeout;
    mainLoop.lastWarnedMinutes = c.lastWarned;
    At(c.at, 0);
    EXPECT_EQ(MainLoopWaitMs(), c.ms) << c.userTime << " " << c.inputTimeout << " at " << c.at;
  }
}

TEST_F(MainLoopWaitTest, ALocalSessionHasNothingDue) {
  doorKit.LocalMode = true;
  doorKit.LocalOutput = true;
  doorKit.data.UserTime = 10;
  EXPECT_EQ(MainLoopWaitMs(), kNothingDue);
}

}  // namespace
