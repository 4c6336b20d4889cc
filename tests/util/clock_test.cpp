// The door's clocks read through a substituted time source.
#include "util/clock.h"

#include <gtest/gtest.h>

namespace {

// The reading the substituted time source hands back; each test sets it before every clock call it
// makes.
PlatformDateTime fakeNow;
PlatformDateTime fakeSource() { return fakeNow; }

// hundredths and weekday default to zero because SecondsOfDateTime reads neither; only MsBetween
// uses them.
PlatformDateTime at(int year, int month, int day, int hour, int minute, int second, int hundredths = 0,
                    int weekday = 0) {
  return PlatformDateTime{year, month, day, hour, minute, second, hundredths, weekday};
}

class ClockTest : public ::testing::Test {
 protected:
  // The fake source goes in before each test, and the countdown is reset so a limit from an
  // earlier test cannot carry over.
  void SetUp() override {
    platformSetTimeSource(fakeSource);
    countdown = CountdownState{};
  }
  // nullptr is what the real-clock test below also passes before it reads platformNow.
  void TearDown() override { platformSetTimeSource(nullptr); }
};

TEST_F(ClockTest, ReadingsAreEvenSeconds) {
  fakeNow = at(1980, 1, 1, 0, 0, 0);
  // 3652 days (ten years of 365 plus two leap days) times 86400 seconds.
  EXPECT_EQ(ClockSeconds(), 315532800);  // days 1970-1979 with 1972 and 1976 as leap years
  fakeNow = at(1980, 1, 2, 0, 0, 0);
  EXPECT_EQ(ClockSeconds(), 315532800 + 86400);
  // The 10 hundredths are ignored, and 12:00:00 is an even second, so the reading is even.
  fakeNow = at(2024, 6, 15, 12, 0, 0, 10);
  int32_t even = ClockSeconds();
  EXPECT_EQ(even % 2, 0);
  // 1 second halves to 0 in the packed form, so 12:00:01.99 reads the same as 12:00:00.
  fakeNow = at(2024, 6, 15, 12, 0, 1, 99);
  EXPECT_EQ(ClockSeconds(), even);
  fakeNow = at(2024, 6, 15, 12, 0, 2);
  EXPECT_EQ(ClockSeconds(), even + 2);
}

TEST_F(ClockTest, ElapsedAcrossDayMonthAndYearEnds) {
  struct Case {
    PlatformDateTime earlier, later;
    int32_t seconds;
  };
  // Each pair straddles a boundary the day count must carry across; the last spans 2024, a leap
  // year.
  const Case cases[] = {
      {at(2024, 3, 5, 23, 59, 58), at(2024, 3, 6, 0, 0, 0), 2},      // midnight
      {at(2023, 1, 31, 23, 59, 58), at(2023, 2, 1, 0, 0, 0), 2},     // month end
      {at(2024, 2, 28, 23, 59, 58), at(2024, 2, 29, 0, 0, 0), 2},    // into a leap day
      {at(2024, 2, 29, 23, 59, 58), at(2024, 3, 1, 0, 0, 0), 2},     // out of it
      {at(2023, 2, 28, 23, 59, 58), at(2023, 3, 1, 0, 0, 0), 2},     // no leap day
      {at(2023, 12, 31, 23, 59, 59), at(2024, 1, 1, 0, 0, 0), 2},    // year end (59 reads as 58)
      {at(2023, 12, 31, 12, 0, 0), at(2024, 1, 1, 12, 0, 0), 86400},
      {at(2024, 1, 1, 0, 0, 0), at(2025, 1, 1, 0, 0, 0), 366 * 86400},
  };
  for (const Case& c : cases) {
    fakeNow = c.earlier;
    int32_t start = 0;
    // StartTimer stores the current reading in start; ElapsedSince then subtracts it from the
    // later reading.
    StartTimer(start);
    fakeNow = c.later;
    EXPECT_EQ(ElapsedSince(start), c.seconds) << c.earlier.year << "-" << c.earlier.month << "-" << c.earlier.day;
  }
}

TEST_F(ClockTest, MillisecondsBetweenReadings) {
  struct Case {
    PlatformDateTime later, earlier;
    int32_t ms;
  };
  // Traced: 12:01:00.05 minus 12:00:59.95 gives h=-90 and becomes 10 after the borrow; s=-59, then
  // -60 after the borrow, becomes 0; m=1 drops to 0; the result is 10 hundredths, or 100 ms.
  const Case cases[] = {
      {at(0, 0, 0, 12, 1, 0, 5, 3), at(0, 0, 0, 12, 0, 59, 95, 3), 100},
      {at(0, 0, 0, 0, 0, 0, 10, 0), at(0, 0, 0, 23, 59, 59, 90, 6), 200},  // Saturday to Sunday
      {at(0, 0, 0, 8, 30, 15, 42, 2), at(0, 0, 0, 8, 30, 15, 42, 2), 0},
      {at(0, 0, 0, 11, 0, 0, 0, 2), at(0, 0, 0, 10, 0, 0, 0, 1), -10},      // a day apart
      {at(0, 0, 0, 13, 0, 0, 0, 4), at(0, 0, 0, 12, 59, 59, 99, 4), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(MsBetween(c.later, c.earlier), c.ms);
}

// Exactly the limit does not expire because the test is strictly greater; 122 s does.
TEST_F(ClockTest, CountdownExpiresAfterItsLimit) {
  fakeNow = at(2024, 12, 31, 23, 59, 0);
  StartCountdown(120);
  EXPECT_FALSE(CountdownExpired());
  fakeNow = at(2025, 1, 1, 0, 1, 0);  // exactly 120 s later
  EXPECT_FALSE(CountdownExpired());
  fakeNow = at(2025, 1, 1, 0, 1, 2);
  EXPECT_TRUE(CountdownExpired());
  // A limit of zero or below never expires, even a month later.
  for (int limit : {0, -5}) {
    fakeNow = at(2024, 1, 1, 0, 0, 0);
    StartCountdown(limit);
    fakeNow = at(2024, 2, 1, 0, 0, 0);
    EXPECT_FALSE(CountdownExpired()) << limit;
  }
}

// Not a fixture, so it clears the source itself and checks only ranges and that the monotonic
// count does not go backwards.
TEST(PlatformClockTest, RealClockGivesAPlausibleReading) {
  platformSetTimeSource(nullptr);
  PlatformDateTime now = platformNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LE(now.hundredths, 99);
  EXPECT_GE(now.weekday, 0);
  EXPECT_LE(now.weekday, 6);
  int64_t a = platformMonotonicMs();
  EXPECT_GE(platformMonotonicMs(), a);
}

}  // namespace
