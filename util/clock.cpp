// Seconds clock, millisecond difference and the countdown.
#include "util/clock.h"

// Holds the start reading and the limit set by StartCountdown, read by CountdownExpired.
CountdownState countdown;

static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The FAT form keeps the year as seven bits counted from 1980, the month in 4 bits, the day in 5,
// the hour in 5, the minute in 6 and half the seconds in 5, so an odd second comes back as the
// even one below it.
int32_t SecondsOfDateTime(const PlatformDateTime& dt) {
  // Round trip through the packed FAT form: seconds are kept in units of two.
  uint32_t packed = (static_cast<uint32_t>((dt.year - 1980) * 512 + dt.month * 32 + dt.day) << 16) |
                    static_cast<uint32_t>(dt.hour * 2048 + dt.minute * 32 + dt.second / 2);
  int32_t year = static_cast<int32_t>((packed >> 25) & 0x7f) + 1980;
  int32_t month = (packed >> 21) & 0x0f;
  int32_t day = (packed >> 16) & 0x1f;
  int32_t hour = (packed >> 11) & 0x1f;
  int32_t minute = (packed >> 5) & 0x3f;
  int32_t second = (packed & 0x1f) * 2;

  // (year - 1969) / 4 counts leap years from 1970 up to the year before; for 1980 that is 11 / 4 =
  // 2, namely 1972 and 1976.
  int32_t days = (year - 1970) * 365 + (year - 1969) / 4;
  for (int m = 1; m < month && m <= 12; ++m) days += kMonthDays[m - 1];
  // The current year's leap day counts only once February is past.
  if (year % 4 == 0 && month > 2) days += 1;
  days += day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

int32_t ClockSeconds() { return SecondsOfDateTime(platformNow()); }

void StartTimer(int32_t& t) { t = ClockSeconds(); }

int32_t ElapsedSince(int32_t t) { return ClockSeconds() - t; }

void StartCountdown(int32_t limit) {
  countdown.start = ClockSeconds();
  countdown.limit = limit;
}

// A limit of zero or below never expires, and the elapsed time must strictly exceed the limit.
bool CountdownExpired() { return countdown.limit > 0 && ElapsedSince(countdown.start) > countdown.limit; }

// The date is ignored. The fields are subtracted from hundredths up to weekday, with each negative
// borrowing from the next. A weekday difference left over after borrowing means the readings are a
// day or more apart, and -10 is returned. Otherwise the total in hundredths is multiplied by 10 to
// give milliseconds.
int32_t MsBetween(const PlatformDateTime& later, const PlatformDateTime& earlier) {
  int32_t h = later.hundredths - earlier.hundredths;
  int32_t s = later.second - earlier.second;
  int32_t m = later.minute - earlier.minute;
  int32_t H = later.hour - earlier.hour;
  int32_t w = later.weekday - earlier.weekday;
  if (h < 0) { h += 100; s -= 1; }
  if (s < 0) { s += 60; m -= 1; }
  if (m < 0) { m += 60; H -= 1; }
  if (H < 0) { H += 24; w -= 1; }
  if (w < 0) w += 7;
  if (w != 0) return -10;
  return (h + 100 * s + 6000 * m + 360000 * H) * 10;
}
