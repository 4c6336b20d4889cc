// Test harness: a fresh session, caller's line and server captured through socket pairs.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/unpaced_clock.h"
#include "doorkit/door_data.h"
#include "doorkit/time_status.h"
#include "irc/connection.h"
#include "irc/identd.h"
#include "irc/irc_state.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/serial.h"
#include "platform/sockets.h"
#include "util/charset.h"
#include "session/config.h"
#include "session/irc_session.h"

// The default colour slots as the caller's terminal receives them.
inline const std::string kNormal = "\x1b[0;2;37;40m";
inline const std::string kHigh = "\x1b[0;1;37;40m";
inline const std::string kAction = "\x1b[0;2;35;40m";
inline const std::string kNick = "\x1b[0;1;35;40m";
inline const std::string kDoor = "\x1b[0;2;36;40m";
inline const std::string kServerColour = "\x1b[0;2;37;40m";
inline const std::string kError = "\x1b[0;1;31;40m";
inline const std::string kErase = "\r\x1b[K";

// Everything readable on `fd` now, without waiting.
inline std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads from `fd` until `want` bytes have come or the bounded wait ends.
inline std::string ReadUntilContains(int fd, const std::string& needle, int timeoutMs = 5000) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
    int fds[1] = {fd};
    if (!platformWaitReadable(fds, 1, 50)) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A listener on 127.0.0.1 with a free port.
struct LocalListener {
  int fd = -1;
  uint16_t port = 0;
  LocalListener() {
    const uint8_t loop[4] = {127, 0, 0, 1};
    fd = sockStream();
    sockReuseAddress(fd);
    if (sockBind(fd, loop, 0) == 0 && sockListen(fd, 4) == 0) {
      uint8_t a[4];
      sockLocalAddress(fd, a, port);
    }
  }
  ~LocalListener() { if (fd >= 0) sockClose(fd); }
  // Accepts one connection, waiting at most a few seconds; -1 when none came.
  int Accept(int timeoutMs = 5000) {
    int fds[1] = {fd};
    if (!platformWaitReadable(fds, 1, timeoutMs)) return -1;
    uint8_t a[4];
    uint16_t p = 0;
    return sockAccept(fd, a, p);
  }
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t RefusedPort() {
  LocalListener l;
  return l.port;  // closed when l goes
}

class SessionTest : public ::testing::Test {
 protected:
  int callerPair[2] = {-1, -1};  // [0] the door's end (ActivePort), [1] the caller
  int serverPair[2] = {-1, -1};  // [0] serverSocket, [1] the server
  std::filesystem::path home;

  void SetUp() override {
    irc = IrcState{};
    ResetSendQueueUnpaced();
    CharsetReset();
    session = SessionState{};
    config = ConfigState{};
    doorKit = DoorKitState{};
    connection = ConnectionState{};
    ident = IdentState{};
    kbdReset();
    platformSetTimeSource(nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, callerPair), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, serverPair), 0);
    doorKit.LocalMode = false;
    doorKit.LocalOutput = false;
    doorKit.ActivePort = callerPair[0];
    serialAdopt(callerPair[0]);  // a fresh line: no hang-up remembered from an earlier test
    doorKit.data.UserTerm = 1;
    doorKit.data.UserTime = 3600;
    doorKit.doorTimeLeft = 3600;
    doorStartTimer();
    doorKit.ansiEnabled = true;
    irc.serverSocket = serverPair[0];
    session.irc.nickname = "joe";
    session.irc.username = "IRCUSER";
    session.irc.realname = "Joe Caller";
    session.irc.hostname = "bbs.local";
    session.irc.port = kDefaultIrcPort;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home = std::filesystem::temp_directory_path() / ("palaver-commands-" + HomeOwner() + "-" + info->name());
    std::filesystem::create_directories(home);
    session.homeDirectory = (home.string() + "/").c_str();
  }

  // The process that made the home directory: a death test's child runs this
  // set-up again and ends without tear-down, so it shares its parent's
  // directory (named in the environment it inherits), which the parent removes.
  static std::string HomeOwner() {
    if (const char* owner = getenv("PALAVER_TEST_HOME_OWNER")) return owner;
    std::string pid = std::to_string(getpid());
    setenv("PALAVER_TEST_HOME_OWNER", pid.c_str(), 0);
    return pid;
  }

  void TearDown() override {
    platformSetTimeSource(nullptr);
    for (int fd : {callerPair[0], callerPair[1], serverPair[1]}) if (fd >= 0) close(fd);
    // serverSocket is the pair's end, or what the code under test put there.
    if (irc.serverSocket >= 0) close(irc.serverSocket);
    if (irc.identListener >= 0) close(irc.identListener);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // For tests that connect: the code under test sets serverSocket itself.
  void ReleaseServerPair() {
    close(serverPair[0]);
    irc.serverSocket = -1;
  }

  std::string Caller() { return Drain(callerPair[1]); }
  std::string Server() { return Drain(serverPair[1]); }
};
