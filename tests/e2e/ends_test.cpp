// Session ends on a real IRC server (time, idleness, hang-up, lost server), with CTCP and the status line.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

std::string HostName() {
  char name[65] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(SessionTest, TimeLimitAndIdleTimeoutEndTheirSessionsAndCtcpIsAnswered) {
  IrcClient& observer = Observer();

  // Session A: one minute on node 2, the line handed over as a descriptor.
  DoorOptions timed = Options(2);
  timed.callerName = "Ann Lee";
  timed.minutes = 1;
  timed.portByName = false;
  timed.extra = {"-hbbs.example"};
  WaitForClockStep();
  auto startA = std::chrono::steady_clock::now();
  Door& a = Start(timed);
  AcceptNickname(a.line, "Ann_Lee");
  // The first pass of the main loop may well come before the server's welcome.
  a.line.mark = 0;
  EXPECT_TRUE(TerminalWaitFor(a.line, "\r" + kDoorMsg + "=> Warning, you have " + kError + "1" + kDoorMsg +
                                          " minute left!" + kNormal + "\x1b[K\r\n"))
      << TerminalRecent(a.line);
  JoinTest(a.line, observer, "Ann_Lee");

  // Session B: idle for longer than the configured minute, on node 3 of a
  // second home.
  std::string homeB = MakeHome();
  ASSERT_FALSE(homeB.empty());
  ASSERT_TRUE(WriteFile(homeB + "/PALAVER.CFG", "; idle callers leave after a minute\r\nINPUTTIMEOUTVALUE 1\r\n"));
  DoorOptions idle = Options(3);
  idle.callerName = "Bob Stone";
  doors.emplace_back();
  Door& b = doors.back();
  std::string error;
  ASSERT_TRUE(StartDoor(b, homeB, idle, &error)) << error;
  ASSERT_TRUE(TerminalWaitFor(b.line, "]: ")) << TerminalRecent(b.line);
  TerminalType(b.line, "\r");

  // CTCP queries to session A, answered with NOTICEs.
  const std::string version = "PALAVER/2 v1.43 - BBS IRC client-door for OS/2";
  ClientSend(observer, "PRIVMSG Ann_Lee :\x01VERSION\x01");
  EXPECT_TRUE(ClientWaitFor(observer, Prefix("Ann_Lee") + " NOTICE observer :\x01VERSION " + version + "\x01"))
      << ClientRecent(observer);
  EXPECT_TRUE(TerminalWaitFor(a.line, kServerMsg + "-> " + kNick + "*observer* " + kHighlight + "CTCP-REQ: VERSION \r\n" +
                                          kNormal))
      << TerminalRecent(a.line);
  ClientSend(observer, "PRIVMSG Ann_Lee :\x01PING 12345 678\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01PONG 12345 678\x01")) << ClientRecent(observer);
  ClientSend(observer, "PRIVMSG Ann_Lee :\x01" "clientinfo\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01" "CLIENTINFO CLIENTINFO PING TIMELEFT USERINFO VERSION\x01"))
      << ClientRecent(observer);
  ClientSend(observer, "PRIVMSG Ann_Lee :\x01USERINFO\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01USERINFO Ann_Lee IRCUSER@bbs.example * (Palaver/2)\x01"))
      << ClientRecent(observer);
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01USERINFO Ann_Lee on IRC via 127.0.0.1\x01"))
      << ClientRecent(observer);
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01USERINFO Ann_Lee on BBS at " + HostName() +
                                          " known as Ann Lee from Springfield\x01"))
      << ClientRecent(observer);
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01USERINFO Ann_Lee using " + version + "\x01"))
      << ClientRecent(observer);

  // Session B comes up, perhaps only once the server has given up on its
  // ident query.
  EXPECT_TRUE(TerminalWaitFor(b.line, WelcomeHint(), 20)) << TerminalRecent(b.line);
  JoinTest(b.line, observer, "Bob_Stone");

  // Once the door's clock has moved on, less than a minute is left in A:
  // whole minutes, rounded down.
  while (std::chrono::steady_clock::now() - startA < std::chrono::seconds(4)) TerminalPump(a.line, 100);
  ClientSend(observer, "PRIVMSG Ann_Lee :\x01TIMELEFT\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01TIMELEFT User has 0 min. left for the IRC session.\x01"))
      << ClientRecent(observer);
  TerminalType(a.line, "/timeleft\r");
  EXPECT_TRUE(TerminalWaitFor(a.line, kDoorMsg + "=> You have " + kError)) << TerminalRecent(a.line);
  EXPECT_TRUE(TerminalWaitFor(a.line, kDoorMsg + " seconds left for this IRC session." + kNormal + kCrLf))
      << TerminalRecent(a.line);

  // A runs out of time about a minute after it started.
  EXPECT_TRUE(TerminalWaitFor(a.line, "Time limit, returning to BBS\r\n", 70)) << TerminalRecent(a.line);
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("Ann_Lee") + " QUIT :\"Time limit\""})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(a), 0) << DoorStderr(a);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 2)));

  // B has not typed since it joined; a minute later it is sent back.
  EXPECT_TRUE(FileExists(NodeInfoPath(homeB, 3)));
  EXPECT_TRUE(TerminalWaitFor(b.line, "Input timeout, returning to BBS\r\n", 70)) << TerminalRecent(b.line);
  EXPECT_TRUE(ClientWaitForAll(observer, {":Bob_Stone!", " QUIT :\"Input timeout\""})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(b), 0) << DoorStderr(b);
  EXPECT_FALSE(FileExists(NodeInfoPath(homeB, 3)));
  if (!HasFailure()) RemoveTree(homeB);
}

TEST_F(SessionTest, HangUpEndsTheSessionAndTheConsoleShowsTheStatusLine) {
  IrcClient& observer = Observer();
  Terminal& console = NewConsole();
  DoorOptions options = Options(4);
  options.extra = {"-o+"};
  options.console = &console;
  Door& door = Start(options);
  AcceptNickname(door.line, "John_Smith");
  JoinTest(door.line, observer, "John_Smith");

  // The sysop's console: the caller's text above, the status line at the bottom.
  EXPECT_TRUE(TerminalWaitForText(console, "*** You are now talking on channel #test")) << ScreenDump(console.screen);
  TerminalPump(console, 200);
  std::string status = ScreenRow(console.screen, 24);
  EXPECT_EQ(status.substr(0, 12), " John Smith ") << ScreenDump(console.screen);
  EXPECT_EQ(status.substr(25, 32), "Node: 4  Baud: 38400  Term: ANSI") << ScreenDump(console.screen);
  EXPECT_EQ(status.substr(63, 6), "Time: ") << ScreenDump(console.screen);
  EXPECT_TRUE(status.substr(69, 5) == "30:00" || status.substr(69, 5) == "29:58") << ScreenDump(console.screen);

  // The caller hangs up. The farewell on the console lasts only until the
  // exit clears the screen, so the reason is read from the server's QUIT.
  CloseTerminal(door.line);
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("John_Smith") + " QUIT :\"Carrier lost\""}))
      << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 4)));
  // At exit the whole console is cleared, status line included.
  TerminalPump(console, 200);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(ScreenRow(console.screen, row), std::string(80, ' ')) << "row " << row + 1 << "\n"
                                                                   << ScreenDump(console.screen);
  }
}

TEST_F(SessionTest, LostServerConnectionEndsTheSession) {
  DoorOptions options = Options(5);
  Door& door = Start(options);
  AcceptNickname(door.line, "John_Smith");
  ASSERT_TRUE(FileExists(NodeInfoPath(home, 5)));
  StopIrcServer(server, SIGKILL);
  EXPECT_TRUE(TerminalWaitFor(door.line, kServerMsg + "*** Connection terminated [code 10057]." + kNormal))
      << TerminalRecent(door.line);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_EQ(door.line.output.find("Closing connection"), std::string::npos);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 5)));
}

}  // namespace
}  // namespace e2e
