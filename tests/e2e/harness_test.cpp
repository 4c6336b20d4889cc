// Checks of the end-to-end harness itself: private IRC server with two clients, screen emulator.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// Alice joins #test before Bob does, so the relayed JOIN and PRIVMSG she waits for can only have
// come through the server from Bob's connection.
TEST(Harness, PrivateServerRelaysBetweenTwoClients) {
  IrcServer server;
  std::string error;
  ASSERT_TRUE(StartIrcServer(server, "irc.harness.test", &error)) << error;
  IrcClient alice, bob;
  ASSERT_TRUE(ClientConnect(alice, server.port, "alice", "Alice A", &error)) << error;
  ASSERT_TRUE(ClientConnect(bob, server.port, "bob", "Bob B", &error)) << error;
  ClientSend(alice, "JOIN #test");
  ASSERT_TRUE(ClientWaitForAll(alice, {"JOIN", "#test"}));
  ClientSend(bob, "JOIN #test");
  EXPECT_TRUE(ClientWaitForAll(alice, {":bob!", "JOIN", "#test"})) << ClientRecent(alice);
  ClientSend(bob, "PRIVMSG #test :hello alice");
  EXPECT_TRUE(ClientWaitFor(alice, ":bob!~bob@localhost PRIVMSG #test :hello alice")) << ClientRecent(alice);
  // Nothing answered their ident queries, so both carry the "~".
  ClientSend(alice, "WHOIS bob");
  EXPECT_TRUE(ClientWaitFor(alice, " 311 alice bob ~bob localhost * :Bob B")) << ClientRecent(alice);
  // No received line holds this needle, so the wait runs its one-second bound and fails; the short
  // bound keeps the negative check quick.
  EXPECT_FALSE(ClientWaitFor(alice, "never sent", nullptr, 1));
  ClientClose(alice);
  ClientClose(bob);
  StopIrcServer(server, SIGTERM);
  // The test expects StopIrcServer to reset pid to -1 once the server has stopped.
  EXPECT_EQ(server.pid, -1);
  RemoveTree(server.dir);
}

TEST(Harness, ScreenEmulatorFollowsPositioningErasingAndScrolling) {
  struct Case {
    const char* input;
    int row;
    const char* expected;  // start of the row
  };
  // Only the start of each row is compared, so trailing spaces show erased cells; e.g. in the
  // scrolling-region case, CR LF on row 23 scrolls rows 0..23, moving "last" to row 22, while row
  // 24 lies outside the region.
  const Case cases[] = {
      {"hello", 0, "hello "},
      {"abc\r\ndef", 1, "def "},
      {"\x1b[25;2Hname\x1b[1;1Htop", 24, " name "},
      {"\x1b[0;1;37;40mwhite\x1b[0;2;37;40m", 0, "white "},
      {"xxxxx\rab\x1b[K", 0, "ab   "},
      {"\x1b[2;1Hrow2\x1b[2J", 1, "    "},
      {"\x1b[1;24r\x1b[24;1Hlast\r\nnew\x1b[25;1Hstatus", 22, "last "},
      {"\x1b[1;24r\x1b[24;1Hlast\r\nnew\x1b[25;1Hstatus", 24, "status "},
      {"ab\bX", 0, "aX "},
  };
  for (const Case& c : cases) {
    Screen screen;
    ScreenReset(screen, 25, 80);
    ScreenFeed(screen, c.input);
    EXPECT_EQ(ScreenRow(screen, c.row).substr(0, std::string(c.expected).size()), c.expected)
        << Printable(c.input) << "\n" << ScreenDump(screen);
  }
  // On a 3-row screen four lines force one scroll: "one" leaves the top into history and "four"
  // lands on row 2.
  Screen screen;
  ScreenReset(screen, 3, 10);
  ScreenFeed(screen, "one\r\ntwo\r\nthree\r\nfour");
  EXPECT_NE(screen.history.find("one"), std::string::npos);
  EXPECT_EQ(ScreenRow(screen, 2).substr(0, 4), "four");
}

}  // namespace
}  // namespace e2e
