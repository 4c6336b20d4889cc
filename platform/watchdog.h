// The watchdog thread: armed around a network call that may block, it ends
// the process (exit code 13, terminals restored, no exit chain) when the call
// has run longer than its limit or the carrier check fails, and only while
// that same call is still running. Arming and disarming are atomic stores.
#pragma once

// `carrierCheck` returns 0 while carrier is present (it may wait up to 1000 ms).
void platformWatchdogArm(int limitSeconds, int (*carrierCheck)());
void platformWatchdogDisarm();
