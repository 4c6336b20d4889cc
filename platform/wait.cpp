// The main loop's single blocking wait (one poll) over the server socket, the
// caller's line, the local keyboard, the signal wake-up and the sysop's screen.
#include "platform/wait.h"

#include <poll.h>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"

static constexpr int kMaxEventFds = 8;

bool platformWaitEvents(const int* readFds, int count, int writeFd, int ms) {
  conFlushIfOwner();
  pollfd p[kMaxEventFds];
  int n = 0;
  for (int i = 0; i < count && n < kMaxEventFds - 2; ++i) {
    if (readFds[i] < 0) continue;
    if (readFds[i] == kbdFd() && kbdQueued()) return true;  // keys already taken in
    p[n++] = pollfd{readFds[i], POLLIN, 0};
  }
  if (writeFd >= 0) p[n++] = pollfd{writeFd, POLLOUT, 0};
  int wake = platformSignalWakeFd();
  if (wake >= 0) p[n++] = pollfd{wake, POLLIN, 0};
  int r = poll(p, static_cast<nfds_t>(n), ms < 0 ? -1 : ms);
  if (r < 0) return true;  // a signal cut the wait short
  if (r == 0) return false;
  if (wake >= 0 && p[n - 1].revents) platformDrainSignalWake();
  return true;
}
