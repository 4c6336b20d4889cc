// Shared helpers for the door kit's tests: a clean kit, a caller's line over a
// socketpair or a pseudo-terminal, reading what the caller receives, a clock
// that tests move by hand.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "doorkit/ansi_local.h"
#include "doorkit/door_data.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "util/charset.h"

namespace kittest {

// A substituted clock: milliseconds from 2024-01-10 12:00:00 (a Wednesday);
// every reading may move it on by a step so that waits on it still end.
inline std::atomic<int64_t> fakeMs{0};
inline std::atomic<int64_t> fakeStepMs{0};

inline PlatformDateTime fakeNow() {
  int64_t ms = fakeMs.fetch_add(fakeStepMs.load());
  int64_t secs = ms / 1000;
  int64_t total = 12 * 3600 + secs;
  int64_t days = total / 86400;
  int64_t inDay = total % 86400;
  PlatformDateTime dt{};
  dt.year = 2024;
  dt.month = 1;
  dt.day = static_cast<int32_t>(10 + days);
  dt.hour = static_cast<int32_t>(inDay / 3600);
  dt.minute = static_cast<int32_t>(inDay / 60 % 60);
  dt.second = static_cast<int32_t>(inDay % 60);
  dt.hundredths = static_cast<int32_t>(ms % 1000 / 10);
  dt.weekday = static_cast<int32_t>((3 + days) % 7);
  return dt;
}

inline void useFakeClock(int64_t stepMs = 0) {
  fakeMs = 0;
  fakeStepMs = stepMs;
  platformSetTimeSource(fakeNow);
}
inline void advanceSeconds(int64_t s) { fakeMs += s * 1000; }

// The kit as a fresh program has it, on an 80x25 console without a terminal.
inline void resetKit() {
  platformSetTimeSource(nullptr);
  platformResetHangup();
  doorKit = DoorKitState{};
  ansiLocal = AnsiLocalState{};
  CharsetReset();
  conReset(80, 25);
  kbdReset();
}

// Remote mode on a given descriptor, window and status row as after a drop file.
inline void goRemote(int fd, uint8_t userTerm = 1) {
  doorKit.LocalMode = false;
  doorKit.ActivePort = fd;
  doorKit.data.UserTerm = userTerm;
  doorKit.ansiEnabled = userTerm != 0;
  doorKit.doorLastWindMin = 0;
  doorKit.doorLastWindMax = (24 << 8) | 79;
}

// Two ends of a socket: `door` is the caller's line as the door sees it,
// `caller` the caller's terminal.
struct SocketLine {
  int door = -1, caller = -1;
  SocketLine() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      door = sv[0];
      caller = sv[1];
      serialAdopt(door);  // the descriptor may be a reused one: forget what was known
    }
  }
  ~SocketLine() {
    if (door >= 0) serialClose(door);
    if (caller >= 0) close(caller);
  }
  void hangUp() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
  void send(const std::string& s) const {
    ssize_t n = write(caller, s.data(), s.size());
    (void)n;
  }
};

// A pseudo-terminal: `door` is the slave (the caller's line), `caller` the master.
struct PtyLine {
  int door = -1, caller = -1;
  PtyLine() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
      caller = master;
      door = slave;
      serialAdopt(door);  // raw byte passing, as the door has its line
    }
  }
  ~PtyLine() {
    if (door >= 0) serialClose(door);
    if (caller >= 0) close(caller);
  }
  void hangUp() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
};

// Reads what has arrived at `fd`, waiting up to `ms` for `want` bytes (or
// until nothing more comes for a short while when `want` is 0).
inline std::string receive(int fd, size_t want = 0, int ms = 2000) {
  std::string got;
  char buf[4096];
  int quietMs = want ? ms : 50;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, quietMs);
    if (r <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (want && got.size() >= want) break;
  }
  return got;
}

// Waits up to `ms` until `fd` has something to read, reading nothing.
inline bool waitReadable(int fd, int ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// The text of a console row with trailing blanks removed.
inline std::string rowText(int y) {
  std::string s(conRowText(y));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace kittest
