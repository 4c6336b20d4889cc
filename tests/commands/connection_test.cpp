// Tests of the server connection: error texts, addresses, connect, register, exits, watchdog.
#include <thread>

#include "harness.h"
#include "platform/process.h"

namespace {

TEST(SocketErrorText, TableTextsAndUnknownCode) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "No Error"},
      {10035, "Operation would block"},
      {10038, "Socket operation on non-socket"},
      {10059, "Too many references, can't splice"},
      {10061, "Connection refused"},
      {10093, "Successful SA_STARTUP not yet performed"},
      {11003, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
      {11004, "Valid name, no data record of requested"},
      {0x10000 + 10054, "Connection reset by peer"},  // only the low 16 bits count
      {12345, "Unknown socket error"},
      {10001, "Unknown socket error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SocketErrorText(c.code), c.text) << c.code;
}

TEST(DottedAddress, RecognisedForms) {
  const struct {
    const char* text;
    bool dotted;
  } cases[] = {
      {"1.2.3.4", true},   {"1.2.3", false},    {"1.2.3.4.5", false}, {"1.2.3.4.", true},
      {".1.2.3.4", true},  {"", false},         {"1.2.3.x", false},   {"irc.example.net", false},
      {"...", false},      {"300.1.2.3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDottedAddress(c.text), c.dotted) << c.text;
}

TEST(DottedAddress, ParseAndFormat) {
  const struct {
    const char* text;
    uint8_t bytes[4];
  } cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"1.2.3.4.", {1, 2, 3, 255}},  // "4." is not a number
      {"300.1.2.3", {44, 1, 2, 3}},  // low eight bits
      {"127.0.0.1", {127, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    uint8_t out[4] = {};
    ParseDottedAddress(c.text, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string(reinterpret_cast<const char*>(c.bytes), 4))
        << c.text;
  }
  const uint8_t a[4] = {10, 0, 255, 1};
  EXPECT_EQ(FormatDottedAddress(a), "10.0.255.1");
}

class ConnectionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ReleaseServerPair();
    ident.port = 0;
    ident.quietMs = 300;
    ASSERT_EQ(OpenIdentListener(), 0);
    session.irc.server = "127.0.0.1";
    session.irc.channel = "#chat";
  }

  static std::string ConnectingNotice(uint16_t port) {
    return kServerColour + "*** Connecting to server " + kHigh + "127.0.0.1" + kServerColour + " (127.0.0.1)" +
           kNormal + "\r\n" + kServerColour + "*** Connected to 127.0.0.1 [" + std::to_string(port) + "]" + kNormal +
           "\r\n";
  }
};

TEST_F(ConnectionTest, ConnectsRegistersAndRejoins) {
  LocalListener server;
  session.irc.port = server.port;
  irc.serverReplied = true;
  std::snprintf(irc.carryOver, sizeof irc.carryOver, "%s", "PING :frag");

  ConnectAndRegister(false, true);

  EXPECT_FALSE(irc.serverReplied);
  EXPECT_EQ(irc.carryOver[0], '\0');
  EXPECT_FALSE(irc.identAnswered);
  EXPECT_EQ(Caller(), ConnectingNotice(server.port));  // no identd notice without a query
  ASSERT_GE(irc.serverSocket, 0);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(ReadUntilContains(peer, "JOIN #chat\r\n"),
            "NICK :joe\r\nUSER IRCUSER bbs.local 127.0.0.1 :Joe Caller\r\n:joe JOIN #chat\r\n");

  // The connection's ends are kept for the identd responder.
  uint8_t a[4];
  uint16_t doorPort = 0;
  sockPeerAddress(peer, a, doorPort);
  EXPECT_EQ(connection.localPort, doorPort);
  EXPECT_EQ(connection.serverPort, server.port);
  EXPECT_EQ(FormatDottedAddress(connection.serverAddress), "127.0.0.1");

  // The socket is non-blocking: a receive with nothing there fails at once.
  char buf[16];
  EXPECT_LT(sockRecv(irc.serverSocket, buf, sizeof buf), 0);
  EXPECT_EQ(sockErrno(), 10035);
  sockClose(peer);
}

TEST_F(ConnectionTest, WithoutRegisteringSendsNothing) {
  LocalListener server;
  session.irc.port = server.port;
  ConnectAndRegister(false, false);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  Caller();
  sockClose(irc.serverSocket);
  irc.serverSocket = -1;
  EXPECT_EQ(ReadUntilContains(peer, "never"), "");  // ends at the closed stream
  sockClose(peer);
}

TEST_F(ConnectionTest, AnswersTheServersIdentQuery) {
  LocalListener server;
  session.irc.port = server.port;
  ident.quietMs = 5000;
  std::string request, reply;
  std::thread ircServer([&] {
    int peer = server.Accept();
    if (peer < 0) return;
    uint8_t a[4];
    uint16_t doorPort = 0;
    sockPeerAddress(peer, a, doorPort);
    request = std::to_string(doorPort) + " , " + std::to_string(server.port);
    const uint8_t loop[4] = {127, 0, 0, 1};
    int q = sockStream();
    if (sockConnect(q, loop, ident.boundPort) == 0) {
      std::string line = request + "\r\n";
      sockSend(q, line.data(), static_cast<int>(line.size()));
      reply = ReadUntilContains(q, "\r\n");
    }
    sockClose(q);
    sockClose(peer);
  });
  ConnectAndRegister(false, false);
  ircServer.join();

  EXPECT_TRUE(irc.identAnswered);
  EXPECT_EQ(reply, request + " : USERID : UNIX : IRCUSER\r\n");
  EXPECT_EQ(Caller(), ConnectingNotice(server.port) + kServerColour +
                          "*** Remote requested identd service support (RFC 1413)" + kNormal + "\r\n");
}

TEST_F(ConnectionTest, RefusedConnectionShowsTheErrorAndGoesOn) {
  session.irc.port = RefusedPort();
  ConnectAndRegister(false, true);
  std::string expected = kServerColour + "*** Connecting to server " + kHigh + "127.0.0.1" + kServerColour +
                         " (127.0.0.1)" + kNormal + "\r\n" + "\r\n" + kServerColour + "*** " + kError +
                         "Unable to connect to the IRC server.\r\n" + kNormal + "ERROR 10061: Connection refused." +
                         kNormal + "\r\n";
  EXPECT_EQ(Caller(), expected);
  EXPECT_EQ(irc.lastSocketError, 10061);
  EXPECT_EQ(irc.serverSocket, -1);  // no stale descriptor left for later sends
  EXPECT_EQ(irc.identListener, -1);  // the port is free for other doors again
}

TEST_F(ConnectionTest, UnresolvableNameShowsTheResolveMessage) {
  session.irc.server = "no.such.host.invalid";
  ConnectAndRegister(false, true);
  EXPECT_EQ(Caller(), "\r\n" + kServerColour + "*** " + kError + "Unable to resolve server name: `no.such.host.invalid'." +
                          kNormal + kNormal + "\r\n");
}

using ConnectionDeathTest = ConnectionTest;

TEST_F(ConnectionDeathTest, RefusedAtStartUpEndsWithCode13) {
  session.irc.port = RefusedPort();
  doorKit.ActivePort = 2;  // the caller's text goes where the death test reads it
  EXPECT_EXIT(ConnectAndRegister(true, true), ::testing::ExitedWithCode(13),
              "Unable to connect to the IRC server\\.(.|\n)*ERROR 10061: Connection refused\\.");
}

TEST_F(ConnectionDeathTest, UnresolvableAtStartUpEndsWithCode12) {
  session.irc.server = "no.such.host.invalid";
  doorKit.ActivePort = 2;
  EXPECT_EXIT(ConnectAndRegister(true, true), ::testing::ExitedWithCode(12),
              "Unable to resolve server name: `no\\.such\\.host\\.invalid'\\.");
}

// The watchdog ends the process when carrier drops while a guarded call runs,
// and never once that call has stopped it.
TEST_F(ConnectionDeathTest, WatchdogEndsOnlyAGuardedCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process with its own watchdog thread
  close(callerPair[1]);  // the caller hangs up
  callerPair[1] = -1;
  EXPECT_EXIT(
      {
        StartWatchdog();
        for (int i = 0; i < 1000; ++i) platformSleepMs(10);
        platformImmediateExit(0);
      },
      ::testing::ExitedWithCode(13), "");
  EXPECT_EXIT(
      {
        StartWatchdog();
        StopWatchdog();
        for (int i = 0; i < 250; ++i) platformSleepMs(10);  // longer than a carrier check
        platformImmediateExit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// A caller who hangs up while the door waits for the server's ident query:
// the watchdog guards that wait and ends the door, as in any guarded call.
// The wait gives up on the dropped carrier with the same allowance, and that
// must not let registration go on for a caller who has gone.
TEST_F(ConnectionDeathTest, HangUpDuringTheIdentWaitEndsWithCode13) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LocalListener server;
  session.irc.port = server.port;
  ident.quietMs = 5000;
  close(callerPair[1]);
  callerPair[1] = -1;
  EXPECT_EXIT(
      {
        ConnectAndRegister(true, true);
        platformImmediateExit(0);
      },
      ::testing::ExitedWithCode(13), "");
}

}  // namespace
