// Fixture for door sessions: private IRC server, door home directory, observer client, clean-up.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <iostream>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

namespace e2e {

// The door's clock reads local time in two-second steps. Starting right after
// a step leaves the whole start-up inside one reading, so a session of exactly
// one minute sees 60 seconds left in its first pass.
inline void WaitForClockStep() {
  for (int i = 0; i < 400; ++i) {
    timeval now;
    gettimeofday(&now, nullptr);
    if (now.tv_sec % 2 == 0 && now.tv_usec < 200000) return;
    usleep(10000);
  }
}

// Registration can wait for the server's ident query to time out (10 s).
inline constexpr int kRegistrationSeconds = 20;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(StartIrcServer(server, "irc.palaver.test", &error)) << error;
    identPossible = CanBindIdentPort();
    home = MakeHome();
    ASSERT_FALSE(home.empty()) << "cannot make the door's home directory";
  }

  void TearDown() override {
    for (Door& door : doors) KillDoor(door);
    for (Terminal& console : consoles) CloseTerminal(console);
    for (IrcClient& client : clients) ClientClose(client);
    StopIrcServer(server, SIGTERM);
    StopIrcServer(secondServer, SIGTERM);
    if (HasFailure()) {
      std::cerr << "kept for inspection: " << home << " " << server.dir << "\n";
      for (Door& door : doors) std::cerr << "door stderr: " << DoorStderr(door) << "\n";
    } else {
      RemoveTree(home);
      RemoveTree(server.dir);
      RemoveTree(secondServer.dir);
    }
  }

  // The observer: a plain IRC client on the test server, in #test.
  IrcClient& Observer(const std::string& nick = "observer") {
    clients.emplace_back();
    IrcClient& client = clients.back();
    std::string error;
    EXPECT_TRUE(ClientConnect(client, server.port, nick, "Observer Client", &error)) << error;
    ClientSend(client, "JOIN #test");
    EXPECT_TRUE(ClientWaitForAll(client, {"JOIN", "#test"})) << ClientRecent(client);
    ClientWaitFor(client, " 366 ");
    return client;
  }

  // A door user's prefix as the server relays it. The user part is learnt
  // from the door's JOIN (a "~" marks a user name no ident answer confirmed;
  // other programs on this machine may hold the ident port for a moment).
  std::string Prefix(const std::string& nick) const {
    auto known = userAtOf.find(nick);
    if (known != userAtOf.end()) return ":" + nick + "!" + known->second;
    if (!lastUserAt.empty()) return ":" + nick + "!" + lastUserAt;
    return ":" + nick + "!" + (identPossible ? "" : "~") + "IRCUSER@localhost";
  }

  DoorOptions Options(int node) {
    DoorOptions options;
    options.node = node;
    options.port = server.port;
    return options;
  }

  Door& Start(const DoorOptions& options) {
    doors.emplace_back();
    Door& door = doors.back();
    std::string error;
    EXPECT_TRUE(StartDoor(door, home, options, &error)) << error;
    return door;
  }

  Terminal& NewConsole() {
    consoles.emplace_back();
    Terminal& console = consoles.back();
    EXPECT_TRUE(OpenTerminal(console, 25, 80));
    return console;
  }

  // Takes the offered nickname and waits until the server has welcomed it.
  void AcceptNickname(Terminal& screen, const std::string& nick) {
    ASSERT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> Nickname to use [" + kNick + nick + kDoorMsg + "]: "))
        << TerminalRecent(screen);
    TerminalType(screen, "\r");
    ASSERT_TRUE(TerminalWaitFor(screen, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(screen);
  }

  static std::string WelcomeHint() {
    return kDoorMsg + "=> Type /JOIN to join channel, for example: /JOIN #chat,\r\n" +
           "=> Type /HELP for PALAVER online help menu,\r\n" + "=> Type /QUIT to quit IRC immediately.\r\n\r\n" +
           kNormal;
  }

  // Types a command and waits until the observer has seen the line it caused.
  void JoinTest(Terminal& screen, IrcClient& observer, const std::string& nick) {
    TerminalType(screen, "/join #test\r");
    EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** You are now talking on channel " + kHighlight + "#test" +
                                            kNormal + kCrLf))
        << TerminalRecent(screen);
    std::string join;
    EXPECT_TRUE(ClientWaitForAll(observer, {":" + nick + "!", " JOIN ", "#test"}, &join)) << ClientRecent(observer);
    size_t from = nick.size() + 2, to = join.find(' ');
    if (to != std::string::npos && to > from) {
      lastUserAt = join.substr(from, to - from);
      userAtOf[nick] = lastUserAt;
    }
  }

  IrcServer server;
  IrcServer secondServer;
  bool identPossible = false;  // the door could bind the ident port at the start
  std::map<std::string, std::string> userAtOf;  // door nickname: "user@host" seen in its JOIN
  std::string lastUserAt;                       // the latest of them
  std::string home;
  std::deque<Door> doors;
  std::deque<Terminal> consoles;
  std::deque<IrcClient> clients;
};

}  // namespace e2e
