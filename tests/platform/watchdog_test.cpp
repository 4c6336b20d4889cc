// The watchdog ends the process only while the call it guards overruns.
#include "platform/watchdog.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process.h"

namespace {

// Runs until `ms` have passed; the watchdog may end the process meanwhile.
void liveFor(int ms) {
  int64_t end = platformMonotonicMs() + ms;
  while (platformMonotonicMs() < end) platformSleepMs(10);
}

class WatchdogDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WatchdogDeathTest, OverrunningCallEndsTheProcess) {
  EXPECT_EXIT(
      {
        platformWatchdogArm(1, nullptr);
        liveFor(10000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(13), "");
}

TEST_F(WatchdogDeathTest, DisarmedCallIsLeftAlone) {
  EXPECT_EXIT(
      {
        platformWatchdogArm(1, nullptr);
        platformWatchdogDisarm();
        liveFor(2500);
        // A new arm restarts the clock: 1.5 s twice never exceeds the limit.
        platformWatchdogArm(1, nullptr);
        liveFor(1500);
        platformWatchdogDisarm();
        platformWatchdogArm(1, nullptr);
        liveFor(1500);
        platformWatchdogDisarm();
        liveFor(500);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

int noCarrier() { return -1; }

TEST_F(WatchdogDeathTest, CarrierLossEndsTheProcess) {
  EXPECT_EXIT(
      {
        platformWatchdogArm(120, noCarrier);
        liveFor(10000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(13), "");
}

std::atomic<bool> checkEntered{false};
std::atomic<bool> callReturned{false};
// Loses carrier, but only after the guarded call has already returned.
int carrierLostLate() {
  checkEntered = true;
  int64_t end = platformMonotonicMs() + 5000;
  while (!callReturned && platformMonotonicMs() < end) platformSleepMs(1);
  return -1;
}

TEST_F(WatchdogDeathTest, VerdictAfterDisarmIsDropped) {
  EXPECT_EXIT(
      {
        platformWatchdogArm(120, carrierLostLate);
        int64_t end = platformMonotonicMs() + 5000;
        while (!checkEntered && platformMonotonicMs() < end) platformSleepMs(1);
        if (!checkEntered) std::exit(2);
        platformWatchdogDisarm();
        callReturned = true;
        liveFor(700);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A guarded call on a line that hangs up: the watchdog waits on the line, not
// on a timer, and ends the process once the grace for the call has passed.
// Marked gone before it closes, so a check woken by the close sees it gone.
std::atomic<int> lineFar{-1};
// Like the kit's check: on a dead line it waits out its allowance before saying so.
int lineCarrier() {
  if (lineFar >= 0) return 0;
  platformSleepMs(1000);
  return -1;
}

TEST_F(WatchdogDeathTest, HangUpOfTheLineEndsAStuckCall) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(2);
        lineFar = fds[1];
        platformWatchdogArm(120, lineCarrier, fds[0]);
        liveFor(300);
        close(lineFar.exchange(-1));
        liveFor(10000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(13), "");
}

TEST_F(WatchdogDeathTest, ACallThatReturnsAfterTheHangUpIsLeftToTheMainLoop) {
  EXPECT_EXIT(
      {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(2);
        lineFar = fds[1];
        platformWatchdogArm(120, lineCarrier, fds[0]);
        close(lineFar.exchange(-1));
        liveFor(100);  // well inside the grace
        platformWatchdogDisarm();
        liveFor(1500);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
