// How long the main loop may sleep: the nearest moment at which some part of
// the session next needs a pass, each part giving its own term.
#pragma once

#include <cstdint>

inline constexpr int32_t kNothingDue = -1;

// The nearer of two terms in milliseconds; kNothingDue is the farthest.
int32_t EarlierDue(int32_t a, int32_t b);
// Milliseconds until the door's seconds clock (which moves in steps of two)
// reads `seconds` more than now; 0 for none.
int32_t MsUntilClockAdvance(int32_t seconds);
// The main loop's wait: milliseconds until the next due moment, or kNothingDue.
int32_t MainLoopWaitMs();
