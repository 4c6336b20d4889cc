// Tests of the identd responder: the replies, and the wait on a test port.
#include <chrono>
#include <memory>
#include <thread>

#include "harness.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

const uint8_t kLoopback[4] = {127, 0, 0, 1};
const uint8_t kOtherLoopback[4] = {127, 0, 0, 2};

class IdentTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    std::memcpy(connection.serverAddress, kLoopback, 4);
    connection.serverPort = 6667;
    connection.localPort = 60962;
  }
};

TEST_F(IdentTest, RepliesByRequest) {
  const struct {
    const char* request;
    const uint8_t* peer;
    const char* reply;
    bool answered;
  } cases[] = {
      {"60962 , 6667", kLoopback, "60962 , 6667 : USERID : UNIX : IRCUSER\r\n", true},
      {"60962, 6667", kLoopback, "60962, 6667 : USERID : UNIX : IRCUSER\r\n", true},
      {"60962,6667", kLoopback, "60962,6667 : USERID : UNIX : IRCUSER\r\n", true},
      {" 60962 ,6667 ", kLoopback, " 60962 ,6667  : USERID : UNIX : IRCUSER\r\n", true},
      {"6667, 60962", kLoopback, "6667, 60962 : ERROR : NO-USER\r\n", false},  // the pair reversed
      {"60962, 6668", kLoopback, "60962, 6668 : ERROR : NO-USER\r\n", false},
      {"60962, 6667", kOtherLoopback, "60962, 6667 : ERROR : NO-USER\r\n", false},
      {"hello", kLoopback, "hello : ERROR : INVALID-PORT\r\n", false},
      {"", kLoopback, " : ERROR : INVALID-PORT\r\n", false},
      {"60962", kLoopback, "60962 : ERROR : INVALID-PORT\r\n", false},
      {"70000, 6667", kLoopback, "70000, 6667 : ERROR : INVALID-PORT\r\n", false},
      {"0, 6667", kLoopback, "0, 6667 : ERROR : INVALID-PORT\r\n", false},
      {"60962, 6667x", kLoopback, "60962, 6667x : ERROR : INVALID-PORT\r\n", false},
  };
  for (const auto& c : cases) {
    bool answered = !c.answered;
    EXPECT_EQ(IdentReply(c.request, c.peer, answered), c.reply) << c.request;
    EXPECT_EQ(answered, c.answered) << c.request;
  }
}

TEST_F(IdentTest, EdgesOfTheReply) {
  bool answered = false;
  session.irc.username = "";
  EXPECT_EQ(IdentReply("60962, 6667", kLoopback, answered), "60962, 6667 : USERID : UNIX : \r\n");
  EXPECT_TRUE(answered);

  // A request too long for one reply is cut so that the reply keeps its line end.
  ShortString reply = IdentReply(std::string(250, 'x'), kLoopback, answered);
  EXPECT_FALSE(answered);
  EXPECT_EQ(reply.size(), 255);
  EXPECT_EQ(reply.view().substr(253), "\r\n");

  // No server connection: nothing is answered.
  connection = ConnectionState{};
  EXPECT_EQ(IdentReply("60962, 6667", kLoopback, answered), "60962, 6667 : ERROR : NO-USER\r\n");
  EXPECT_FALSE(answered);
}

// Runs a client that sends each request on its own connection to the ident
// port and collects the replies, while the main thread runs the wait.
class IdentWaitTest : public IdentTest {
 protected:
  void SetUp() override {
    IdentTest::SetUp();
    ident.port = 0;
    ASSERT_EQ(OpenIdentListener(), 0);
    ASSERT_NE(ident.boundPort, 0);
  }

  // Each request is sent in the pieces given, the client waiting for the reply.
  static std::string Ask(uint16_t port, const std::vector<std::string>& pieces, const uint8_t* from = kLoopback) {
    int s = sockStream();
    if (from != kLoopback) sockBind(s, from, 0);
    std::string reply;
    if (sockConnect(s, kLoopback, port) == 0) {
      for (const std::string& p : pieces) {
        sockSend(s, p.data(), static_cast<int>(p.size()));
        platformSleepMs(20);  // lets the pieces arrive apart
      }
      reply = ReadUntilContains(s, "\n");
    }
    sockClose(s);
    return reply;
  }

  std::vector<std::string> RunWait(const std::vector<std::vector<std::string>>& requests,
                                   const uint8_t* from = kLoopback) {
    std::vector<std::string> replies;
    uint16_t port = ident.boundPort;
    std::thread client([&] {
      for (const auto& r : requests) replies.push_back(Ask(port, r, from));
    });
    EXPECT_FALSE(AwaitIdentRequest());
    client.join();
    return replies;
  }
};

TEST_F(IdentWaitTest, AnswersTheRequestForThisConnection) {
  auto replies = RunWait({{"60962 , 6667\r\n"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "60962 , 6667 : USERID : UNIX : IRCUSER\r\n");
  EXPECT_TRUE(irc.identAnswered);
}

TEST_F(IdentWaitTest, WrongPairIsRefusedAndTheWaitGoesOn) {
  auto replies = RunWait({{"60962, 6668\r\n"}, {"garbage\r\n"}, {"60962", ", 6667\n"}});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], "60962, 6668 : ERROR : NO-USER\r\n");
  EXPECT_EQ(replies[1], "garbage : ERROR : INVALID-PORT\r\n");
  // LF alone ends a request too, and a request may come in pieces.
  EXPECT_EQ(replies[2], "60962, 6667 : USERID : UNIX : IRCUSER\r\n");
  EXPECT_TRUE(irc.identAnswered);
}

TEST_F(IdentWaitTest, RequestFromAnotherAddressIsRefused) {
  // 127.0.0.2 is another address of this host; the server is at 127.0.0.1.
  ident.quietMs = 500;
  auto replies = RunWait({{"60962, 6667\r\n"}}, kOtherLoopback);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], "60962, 6667 : ERROR : NO-USER\r\n");
  EXPECT_FALSE(irc.identAnswered);
}

TEST_F(IdentWaitTest, EndsAfterFiveQuietSeconds) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AwaitIdentRequest());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(irc.identAnswered);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 8.0);
}

TEST_F(IdentWaitTest, EndsWhenCarrierDrops) {
  close(callerPair[1]);
  callerPair[1] = -1;
  auto start = std::chrono::steady_clock::now();
  AwaitIdentRequest();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 3.0);  // one carrier allowance, not the quiet time
}

TEST_F(IdentWaitTest, ErrorOfAnIdentConnectionIsNotLeftBehind) {
  sockSetErrno(10035);
  RunWait({{"60962, 6667\r\n"}});
  EXPECT_EQ(sockErrno(), 10035);
}

TEST_F(IdentTest, WithoutListenerTheWaitEndsAtOnce) {
  irc.identListener = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(AwaitIdentRequest());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST_F(IdentTest, ListenerOnABusyPortFailsAtBind) {
  LocalListener busy;
  ident.port = busy.port;
  EXPECT_EQ(OpenIdentListener(), -2);
  EXPECT_EQ(irc.identListener, -1);
}

TEST_F(IdentTest, CloseIdentListenerForgetsTheHandle) {
  ident.port = 0;
  ASSERT_EQ(OpenIdentListener(), 0);
  CloseIdentListener();
  EXPECT_EQ(irc.identListener, -1);
  CloseIdentListener();  // closing twice is harmless
}

// Whether a row of the local screen holds `text`.
bool LocalScreenShows(const std::string& text) {
  for (int y = 1; y <= console.height; ++y)
    if (std::string(conRowText(y)).find(text) != std::string::npos) return true;
  return false;
}

// Another door holds the port: the next one waits for it, and connects
// without ident when the wait runs out, saying so on the sysop's screen only.
TEST_F(IdentTest, ADoorWaitsForThePortWhileAnotherHoldsIt) {
  conReset(80, 25);
  auto busy = std::make_unique<LocalListener>();
  ident.port = busy->port;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other door's ident is answered
    busy.reset();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(OpenIdentForConnect());
  release.join();
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.15);
  EXPECT_GE(irc.identListener, 0);
  EXPECT_FALSE(LocalScreenShows("without ident"));
  CloseIdentListener();

  LocalListener held;  // held for good
  ident.port = held.port;
  ident.portWaitMs = 300;
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OpenIdentForConnect());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.3);
  EXPECT_LT(took, 3.0);
  EXPECT_EQ(irc.identListener, -1);
  EXPECT_TRUE(LocalScreenShows("*** Ident port 113 still in use: connecting without ident"));
  EXPECT_EQ(Caller(), "");
}

}  // namespace
