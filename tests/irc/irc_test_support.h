// Shared fixture of the IRC protocol tests: a fresh session, an ANSI caller,
// a socketpair standing in for the server, a temporary home directory, and
// the exact colour sequences of the default colour set.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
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
#include "util/charset.h"
#include "session/config.h"
#include "session/irc_session.h"

// The default colour set as ANSI sequences.
#define ESC "\x1b"
inline const std::string kN = ESC "[0;2;37;40m";     // normal (07)
inline const std::string kHl = ESC "[0;1;37;40m";    // highlight (0F)
inline const std::string kAct = ESC "[0;2;35;40m";   // user action (05)
inline const std::string kNick = ESC "[0;1;35;40m";  // user nick (0D)
inline const std::string kDoor = ESC "[0;2;36;40m";  // door message (03)
inline const std::string kSrv = ESC "[0;2;37;40m";   // server message (07)
inline const std::string kErr = ESC "[0;1;31;40m";   // error message (0C)

inline const std::string kWelcomeHint = kDoor +
    "=> Type /JOIN to join channel, for example: /JOIN #chat,\r\n"
    "=> Type /HELP for PALAVER online help menu,\r\n"
    "=> Type /QUIT to quit IRC immediately.\r\n\r\n" + kN;
inline const std::string kServerErrorHint = kDoor +
    "=> Type /QUIT or /Q to quit PALAVER (and return to BBS).\r\n"
    "=> Type /SERVER to connect to another IRC server.\r\n\r\n" + kN;
inline const std::string kInvitationHint = kDoor + "=> Type /JOIN to join channel\r\n" + kN;
inline const std::string kUnknown = kDoor + "=> Unknown command from server.\r\n" + kN;
inline const std::string kVersionText = "PALAVER/2 v1.43 - BBS IRC client-door for OS/2";

// A test clock: local date and time from a settable number of seconds.
inline int testClockSeconds = 0;
inline PlatformDateTime TestNow() {
  int s = testClockSeconds;
  return PlatformDateTime{2024, 3, 1, 12 + s / 3600, (s / 60) % 60, s % 60, 0, 5};
}

class IrcTest : public ::testing::Test {
 protected:
  int server = -1;  // the far end of irc.serverSocket
  std::string home;

  void SetUp() override {
    irc = IrcState{};
    ResetSendQueueUnpaced();
    CharsetReset();
    session = SessionState{};
    doorKit = DoorKitState{};
    config = ConfigState{};
    editorReset();
    NickListReset();
    NickCompletionReset();
    conReset(80, 25);
    kbdReset();
    platformSetTimeSource(nullptr);
    doorKit.ansiEnabled = true;
    doorKit.LocalMode = true;
    doorKit.data.UserTerm = 1;
    doorKit.data.UserNode = 1;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    irc.serverSocket = sv[0];
    server = sv[1];
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    char dir[] = "/tmp/palaver-irc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home = dir;
    session.homeDirectory = home + "/";
    IrcSession& s = session.irc;
    s.nickname = "Palaver";
    s.username = "door";
    s.realname = "John Smith";
    s.hostname = "bbs.example.org";
    s.server = "irc.example.net";
    s.port = 6667;
    s.channel = "#chat";
    irc.previousNickname = "Palaver";
  }

  void TearDown() override {
    if (irc.serverSocket >= 0) close(irc.serverSocket);
    if (server >= 0) close(server);
    irc.serverSocket = -1;
    platformSetTimeSource(nullptr);
    kbdReset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // Every byte the door has sent to the server so far.
  std::string Sent() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(server, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // The server sends bytes to the door.
  void ServerSends(const std::string& bytes) {
    ASSERT_EQ(send(server, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  bool NodeFileExists() {
    return std::filesystem::exists(home + "/NODEINFO.1");
  }
};
