// CTCP: every keyword with its exact NOTICE lines, the query reader, and the
// flood budget under a substituted clock.
#include "irc/ctcp.h"

#include <cstring>

#include "tests/irc/irc_test_support.h"

// Fixture for the CTCP tests. It fills the host name, user name and city that the USERINFO and BBS
// lines quote, and it makes the reply budget read its time from the test, so each test moves that
// clock by assigning testClockSeconds.
class Ctcp : public IrcTest {
 protected:
  void SetUp() override {
    IrcTest::SetUp();
    std::strcpy(session.tcpHostName, "bbs");
    doorKit.data.UserName = "John Smith";
    doorKit.data.UserCity = "Springfield";
    testClockSeconds = 0;
    platformSetTimeSource(TestNow);
  }
  // Returns the text the door shows for a query from "joe". The replies themselves go to
  // irc.serverSocket, which the tests read through Sent() or through their own socket pair.
  std::string Query(const std::string& q) { return HandleCtcpQuery(ShortString("joe"), q).str(); }
  // Builds one exact reply line. For example, Reply("PONG", "42") gives ":Palaver NOTICE joe
  // :\x01PONG 42\x01\r\n".
  static std::string Reply(const std::string& keyword, const std::string& text) {
    return ":Palaver NOTICE joe :\x01" + keyword + " " + text + "\x01\r\n";
  }
};

TEST_F(Ctcp, EveryKeywordIsAnsweredAndShown) {
  // The keyword is matched in any case and shown in upper case. It is cut to 20 characters, and it
  // loses its last letter when no closing byte 1 follows ("VERSION" becomes "VERSIO"). TIMELEFT
  // rounds down to whole minutes, so 119 seconds gives 1 and 59 gives 0. Local mode drops the BBS
  // line from USERINFO.
  struct Case { bool local; int32_t secondsLeft; std::string query; std::string shown; std::string sent; } cases[] = {
      {true, 0, "\x01VERSION\x01\r\n", "CTCP-REQ: VERSION \r\n", Reply("VERSION", kVersionText)},
      {true, 0, "\x01version\x01\r\n", "CTCP-REQ: VERSION \r\n", Reply("VERSION", kVersionText)},
      {true, 0, "\x01PING 1234567890\x01\r\n", "CTCP-REQ: PING 1234567890\r\n", Reply("PONG", "1234567890")},
      {true, 0, "\x01PING  a b \x01\r\n", "CTCP-REQ: PING  a b \r\n", Reply("PONG", " a b ")},
      {true, 0, "\x01PING 123\r\n", "CTCP-REQ: PING \r\n", Reply("PONG", "")},  // no closing byte 1
      {true, 0, "\x01" "CLIENTINFO\x01\r\n", "CTCP-REQ: CLIENTINFO \r\n",
       Reply("CLIENTINFO", "CLIENTINFO PING TIMELEFT USERINFO VERSION")},
      {true, 0, "\x01TIMELEFT\x01\r\n", "CTCP-REQ: TIMELEFT \r\n", Reply("TIMELEFT", "User's IRC time is not limited.")},
      {false, 119, "\x01TIMELEFT\x01\r\n", "CTCP-REQ: TIMELEFT \r\n",
       Reply("TIMELEFT", "User has 1 min. left for the IRC session.")},
      {false, 59, "\x01TimeLeft\x01\r\n", "CTCP-REQ: TIMELEFT \r\n",
       Reply("TIMELEFT", "User has 0 min. left for the IRC session.")},
      {true, 0, "\x01USERINFO\x01\r\n", "CTCP-REQ: USERINFO \r\n",
       Reply("USERINFO", "Palaver door@bbs.example.org * (John Smith)") +
           Reply("USERINFO", "Palaver on IRC via irc.example.net") +
           Reply("USERINFO", "Palaver using " + kVersionText)},
      {false, 600, "\x01USERINFO\x01\r\n", "CTCP-REQ: USERINFO \r\n",
       Reply("USERINFO", "Palaver door@bbs.example.org * (John Smith)") +
           Reply("USERINFO", "Palaver on IRC via irc.example.net") +
           Reply("USERINFO", "Palaver on BBS at bbs known as John Smith from Springfield") +
           Reply("USERINFO", "Palaver using " + kVersionText)},
      {true, 0, "\x01" "FINGER\x01\r\n", "CTCP-REQ: FINGER \r\n", Reply("ERRMSG", "FINGER Unknown command")},
      {true, 0, "\x01" "ACTION waves\x01\r\n", "CTCP-REQ: ACTION waves\r\n", Reply("ERRMSG", "ACTION Unknown command")},
      {true, 0, "\x01" "ABCDEFGHIJKLMNOPQRSTUVWXYZ x\x01\r\n", "CTCP-REQ: ABCDEFGHIJKLMNOPQRST x\r\n",
       Reply("ERRMSG", "ABCDEFGHIJKLMNOPQRST Unknown command")},
      {true, 0, "\x01", "CTCP-REQ:  \r\n", Reply("ERRMSG", " Unknown command")},
      {true, 0, "\x01VERSION", "CTCP-REQ: VERSIO \r\n", Reply("ERRMSG", "VERSIO Unknown command")},
  };
  // Each case starts from a fresh IrcState and a fresh socket pair, so it sees only its own
  // replies. With the clock held at 0, the cases' replies together exceed the eight-line budget
  // that a later test shows running out.
  for (const auto& c : cases) {
    irc = IrcState{};
    irc.serverSocket = -1;
    doorKit.LocalMode = c.local;
    doorKit.doorTimeLeft = c.secondsLeft;
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    irc.serverSocket = fd[0];
    std::string shown = Query(c.query);
    // The door's end is closed once the query is handled, and the non-blocking drain then collects
    // exactly what was written.
    close(fd[0]);
    std::string sent;
    char buf[2048];
    ssize_t n;
    while ((n = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) sent.append(buf, static_cast<size_t>(n));
    close(fd[1]);
    EXPECT_EQ(shown, c.shown) << c.query;
    EXPECT_EQ(sent, c.sent) << c.query;
  }
  // The last socket pair is closed, so the socket is set back to -1 instead of naming a closed
  // descriptor.
  irc.serverSocket = -1;
}

// The query is 256 bytes (6 + 247 + 1 + 2). Both the shown text and the NOTICE are capped at 255
// bytes and cut in the argument, so each still ends with its line end, and the NOTICE also keeps
// its closing byte 1.
TEST_F(Ctcp, LongArgumentsKeepTheLineEnds) {
  // 256 characters: the query is read as its first 255, which keeps the closing byte 1.
  std::string arg(247, '7');
  std::string shown = Query("\x01PING " + arg + "\x01\r\n");
  EXPECT_EQ(shown.size(), 255u);
  EXPECT_EQ(shown.substr(0, 16), "CTCP-REQ: PING 7");
  EXPECT_EQ(shown.substr(253), "\r\n");
  std::string sent = Sent();
  EXPECT_EQ(sent.size(), 255u);
  EXPECT_EQ(sent.substr(0, 28), ":Palaver NOTICE joe :\x01PONG 7");
  EXPECT_EQ(sent.substr(252), "\x01\r\n");

  // Longer still: the closing byte 1 is beyond the 255 read, so there is no argument.
  EXPECT_EQ(Query("\x01PING " + std::string(300, '7') + "\x01\r\n"), "CTCP-REQ: PING \r\n");
  EXPECT_EQ(Sent(), Reply("PONG", ""));
}

// In remote mode, two USERINFO queries at time 0 send eight lines and fill the budget. Later
// queries are still shown but send nothing until those eight lines are ten seconds old.
TEST_F(Ctcp, RepliesBeyondTheBudgetAreDroppedButStillShown) {
  doorKit.LocalMode = false;  // USERINFO answers with four lines
  Query("\x01USERINFO\x01\r\n");
  Query("\x01USERINFO\x01\r\n");
  std::string sent = Sent();
  size_t lines = 0;
  for (char c : sent) lines += c == '\n';
  EXPECT_EQ(lines, 8u);  // two queries answered whole

  EXPECT_EQ(Query("\x01VERSION\x01\r\n"), "CTCP-REQ: VERSION \r\n");
  EXPECT_EQ(Query("\x01USERINFO\x01\r\n"), "CTCP-REQ: USERINFO \r\n");
  EXPECT_EQ(Sent(), "");

  testClockSeconds = 8;
  Query("\x01VERSION\x01\r\n");
  EXPECT_EQ(Sent(), "");
  testClockSeconds = 10;  // the first eight replies are ten seconds old
  Query("\x01VERSION\x01\r\n");
  EXPECT_EQ(Sent(), Reply("VERSION", kVersionText));
}

// Forty PINGs spread over 78 seconds never come near the eight lines allowed in ten seconds, so
// each one gets its PONG.
TEST_F(Ctcp, SteadyQueriesWithinTheBudgetAreAllAnswered) {
  for (int i = 0; i < 40; ++i) {
    testClockSeconds = i * 2;  // one query every two seconds: five in any ten
    Query("\x01PING " + std::to_string(i) + "\x01\r\n");
    EXPECT_EQ(Sent(), Reply("PONG", std::to_string(i))) << i;
  }
}
