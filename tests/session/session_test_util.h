// Shared fixtures of the session tests: a clean door, kit and session state, a
// temporary home directory, a fake caller line and a fake IRC server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/unpaced_clock.h"
#include "doorkit/door_data.h"
#include "doorkit/line_editor.h"
#include "irc/irc_state.h"
#include "irc/nick_completion.h"
#include "irc/nick_list.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "util/charset.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "session/main_loop.h"

// A directory of its own for one test, removed afterwards.
struct TempHome {
  std::string dir;  // ends in "/"
  TempHome() {
    char name[] = "/tmp/palaver-session-XXXXXX";
    dir = std::string(mkdtemp(name)) + "/";
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + name; }
};

// Everything the session reads, back to what a fresh local door holds.
inline void ResetSessionState() {
  conReset(80, 25);
  kbdReset();
  doorKit = DoorKitState{};
  doorKit.data.UserTerm = 1;
  doorKit.data.UserName = "local user";
  config = ConfigState{};
  session = SessionState{};
  irc = IrcState{};
  ResetSendQueueUnpaced();
  CharsetReset();
  mainLoop = MainLoopState{};
  editorReset();
  NickListReset();
  NickCompletionReset();
  platformSetTimeSource(nullptr);
  platformSetExitHandler(nullptr);
  platformResetHangup();
  sockSetErrno(0);
}

// Both ends of a connected stream socket pair; the test keeps `far`.
struct SocketPair {
  int near = -1;  // handed to the code under test
  int far = -1;   // the test's end
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      near = fds[0];
      far = fds[1];
    }
  }
  ~SocketPair() {
    if (near >= 0) close(near);
    if (far >= 0) close(far);
  }
  void closeFar() {
    if (far >= 0) close(far);
    far = -1;
  }
  void send(const std::string& bytes) const {
    if (!bytes.empty()) (void)!write(far, bytes.data(), bytes.size());
  }
  // What has arrived at the test's end so far.
  std::string take() const { return Drain(far); }
  static std::string Drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Everything until the other end is closed (after a child has exited), bounded.
  std::string takeAll() const {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{far, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = recv(far, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// A door session on a caller line (a socket pair), local output off, ANSI on.
inline void UseCallerLine(const SocketPair& line) {
  doorKit.LocalMode = false;
  doorKit.LocalOutput = false;
  doorKit.ActivePort = line.near;
  doorKit.ansiEnabled = true;
}

// A substituted clock: tests move it by hand.
struct FakeClock {
  static inline PlatformDateTime now{2024, 3, 10, 12, 0, 0, 0, 0};
  // When set, every reading moves the clock on by 10 ms, so that waits measured
  // by the clock (the carrier allowance) come to an end.
  static inline bool ticking = false;
  static PlatformDateTime Read() {
    PlatformDateTime reading = now;
    if (ticking && ++now.hundredths == 100) {
      now.hundredths = 0;
      if (++now.second == 60) {
        now.second = 0;
        if (++now.minute == 60) {
          now.minute = 0;
          ++now.hour;
        }
      }
    }
    return reading;
  }
  static void Install() {
    now = PlatformDateTime{2024, 3, 10, 12, 0, 0, 0, 0};
    ticking = false;
    platformSetTimeSource(&FakeClock::Read);
  }
  // Sets the clock to 12:00:00 plus `seconds` (under a day).
  static void At(int seconds) {
    now.hour = 12 + seconds / 3600;
    now.minute = seconds / 60 % 60;
    now.second = seconds % 60;
  }
};
