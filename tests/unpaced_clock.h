// A send-queue clock for tests about what is sent rather than when: every
// reading is an hour after the last, so every queued line is due at once.
#pragma once

#include <cstdint>

#include "irc/send_queue.h"

inline int64_t UnpacedClockMs() {
  static int64_t now = 0;
  now += 3600 * 1000;
  return now;
}

inline void ResetSendQueueUnpaced() {
  sendQueue = SendQueueState{};
  sendQueue.nowMs = UnpacedClockMs;
}
