// The platform's local date and time, with a substitutable source for tests.
#pragma once

#include <cstdint>

// One reading of the local date and time (weekday 0 = Sunday).
struct PlatformDateTime {
  int32_t year, month, day, hour, minute, second, hundredths, weekday;
};

// The local date and time now, from the substituted source when one is set.
PlatformDateTime platformNow();

// Tests replace the time source; nullptr puts the real clock back.
using PlatformTimeSource = PlatformDateTime (*)();
void platformSetTimeSource(PlatformTimeSource source);

// Monotonic milliseconds, for measuring waits that no Part specifies by the calendar.
int64_t platformMonotonicMs();
