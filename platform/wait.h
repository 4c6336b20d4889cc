// The main loop's one blocking wait: input on any of its descriptors, room to
// write on one, a signal's wake-up, or the time-out, whichever comes first.
#pragma once

// Waits up to `ms` (negative: no limit) until one of `readFds` is readable or
// hung up, `writeFd` is writable, or a signal has arrived (-1 entries and a
// -1 writeFd are skipped). True when a descriptor is ready or a signal came.
bool platformWaitEvents(const int* readFds, int count, int writeFd, int ms);
