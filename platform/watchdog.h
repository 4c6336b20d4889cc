// The watchdog thread: armed around a network call that may block, it ends
// the process (exit code 13, terminals restored, no exit chain) when the call
// has run longer than its limit or the carrier check fails, and only while
// that same call is still running. Arming and disarming are atomic stores; the
// thread sleeps while nothing is armed.
#pragma once

// `carrierCheck` returns 0 while carrier is present (it may wait up to 1000 ms).
// `line` is the caller's line: carrier is checked when it reports a hang-up,
// and every second on a line with modem signals or when no line is given.
void platformWatchdogArm(int limitSeconds, int (*carrierCheck)(), int line = -1);
void platformWatchdogDisarm();
