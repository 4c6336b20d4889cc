// The door's two clocks: seconds since 1970 in local time (through the packed
// date-time form, so readings are even) and millisecond differences of
// date-time readings; plus the one program-wide countdown.
#pragma once

#include <cstdint>

#include "platform/clock.h"

int32_t ClockSeconds();
// Seconds since 1970 of a given local date and time, as ClockSeconds computes them.
int32_t SecondsOfDateTime(const PlatformDateTime& dt);
void StartTimer(int32_t& t);
int32_t ElapsedSince(int32_t t);
void StartCountdown(int32_t limit);
bool CountdownExpired();
// Milliseconds from earlier to later (multiple of 10), or -10 a day or more apart.
int32_t MsBetween(const PlatformDateTime& later, const PlatformDateTime& earlier);

// The countdown's state, in one place so a test can reset it.
struct CountdownState {
  int32_t start = 0;
  int32_t limit = 0;
};
extern CountdownState countdown;
