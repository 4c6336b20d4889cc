// The paced send queue on a test clock: the burst and the pace, bytes counted
// against a model of ircu's flood rule, PONG ahead of chat, QUIT giving up
// chat but not commands, a full queue told to the caller, the CTCP lane.
#include "irc/send_queue.h"

#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "irc/outgoing.h"
#include "util/text_helpers.h"
#include "tests/irc/irc_test_support.h"

namespace {

int64_t clockMs = 0;
int64_t TestClock() { return clockMs; }

class SendQueue : public IrcTest {
 protected:
  int caller = -1;  // the far end of the caller's line
  void SetUp() override {
    IrcTest::SetUp();
    clockMs = 1000000;
    sendQueue = SendQueueState{};
    sendQueue.nowMs = TestClock;
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    doorKit.LocalMode = false;
    doorKit.LocalOutput = false;
    doorKit.ActivePort = fd[0];
    caller = fd[1];
  }
  void TearDown() override {
    close(doorKit.ActivePort);
    close(caller);
    IrcTest::TearDown();
  }
  static std::string Chat(int n, size_t length = 0) {
    std::string text = ":Palaver PRIVMSG #chat :line " + std::to_string(n);
    if (text.size() < length) text += std::string(length - text.size(), 'x');
    return text + "\r\n";
  }
  static int Lines(const std::string& sent) {
    int n = 0;
    for (char c : sent) n += c == '\n';
    return n;
  }
  std::string CallerSaw() {
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = recv(caller, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST_F(SendQueue, AShortBurstGoesAtOnceThenAboutOneLineInTwoSeconds) {
  for (int i = 0; i < 10; ++i) SendLine(ShortString(Chat(i)));
  std::string sent = Sent();
  EXPECT_EQ(Lines(sent), 4);
  EXPECT_EQ(sent.substr(0, Chat(0).size()), Chat(0));
  int32_t due = SendQueueDueMs();
  EXPECT_GT(due, 0);
  clockMs += due - 1;
  PumpSendQueue();
  EXPECT_EQ(Sent(), "");
  clockMs += 1;
  PumpSendQueue();
  EXPECT_EQ(Sent(), Chat(4));
  for (int i = 5; i < 10; ++i) {
    due = SendQueueDueMs();
    EXPECT_GT(due, 2200);  // the pace: one short line about every 2.5 s
    EXPECT_LE(due, 2600);
    clockMs += due;
    PumpSendQueue();
    EXPECT_EQ(Sent(), Chat(i));
  }
  EXPECT_EQ(SendQueueDueMs(), -1);
  // A quiet while restores the whole burst.
  clockMs += 60000;
  for (int i = 0; i < 5; ++i) SendLine(ShortString(Chat(i)));
  EXPECT_EQ(Lines(Sent()), 4);
}

// ircu works through a client's input while its clock for the client, kept
// in whole seconds, runs less than 10 s ahead, charging 2 s and 1 s per 120
// bytes per line, and drops the client when 1024 bytes wait unread. Pastes of short, long and mixed lines
// must never leave anything unread there.
TEST_F(SendQueue, PastesNeverBuildABacklogAtAServerThatPacesItsClients) {
  const std::vector<std::vector<size_t>> pastes = {
      std::vector<size_t>(30, 20), std::vector<size_t>(30, 150), std::vector<size_t>(30, 250),
      {20, 250, 20, 250, 60, 200, 20, 20, 20, 250, 120, 119, 121, 240, 10, 10, 10, 10, 10, 250},
  };
  for (const auto& paste : pastes) {
    clockMs += 600000;
    int64_t serverClockMs = 0;
    std::deque<std::string> unread;
    size_t unreadBytes = 0, maxUnread = 0;
    std::string pending;
    for (size_t i = 0; i < paste.size(); ++i) SendLine(ShortString(Chat(static_cast<int>(i), paste[i])));
    int received = 0;
    for (int step = 0; step < 200000 && received < static_cast<int>(paste.size()); step += 10) {
      clockMs += 10;
      PumpSendQueue();
      pending += Sent();
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        unread.push_back(pending.substr(0, end + 1));
        unreadBytes += end + 1;
        pending.erase(0, end + 1);
      }
      int64_t serverNow = clockMs / 1000 * 1000;
      while (!unread.empty() && serverClockMs - serverNow < 10000) {
        serverClockMs = std::max(serverClockMs, serverNow) + 2000 + static_cast<int64_t>(unread.front().size()) / 120 * 1000;
        unreadBytes -= unread.front().size();
        unread.pop_front();
        ++received;
      }
      maxUnread = std::max(maxUnread, unreadBytes);
      EXPECT_LE(unreadBytes, 0u) << "paste of " << paste.size() << " lines, first " << paste[0] << " bytes";
      if (unreadBytes > 0) break;
    }
    EXPECT_EQ(received, static_cast<int>(paste.size()));
    EXPECT_EQ(maxUnread, 0u);
  }
}

TEST_F(SendQueue, PongNeverWaitsBehindChat) {
  for (int i = 0; i < 8; ++i) SendLine(ShortString(Chat(i)));
  EXPECT_EQ(Lines(Sent()), 4);
  SendPong(":12345");
  EXPECT_EQ(Sent(), "PONG :12345\r\n");
  EXPECT_EQ(sendQueue.callerCount, 4);
}

TEST_F(SendQueue, QuitGivesUpChatButCommandsTypedBeforeItStillGoFirst) {
  for (int i = 0; i < 4; ++i) SendLine(ShortString(Chat(i)));
  Sent();
  SendLine(ShortString(Chat(5)));
  SendLine(ShortString(":Palaver JOIN :#other\r\n"));
  SendLine(ShortString(Chat(6)));
  SendLine(ShortString(":Palaver NOTICE joe :hi\r\n"));
  SendLine(ShortString(":Palaver PART :#other\r\n"));
  EXPECT_EQ(Sent(), "");
  SendQuit("bye now");
  EXPECT_EQ(Sent(), ":Palaver JOIN :#other\r\n:Palaver PART :#other\r\nQUIT :bye now\r\n");
  EXPECT_EQ(CallerSaw(), kDoor + "=> 3 lines typed before /QUIT not sent to the server." + kN + "\r\n");
  EXPECT_EQ(SendQueueDueMs(), -1);
  // Nothing waiting: nothing to report.
  SendQuit("again");
  EXPECT_EQ(Sent(), "QUIT :again\r\n");
  EXPECT_EQ(CallerSaw(), "");
}

TEST_F(SendQueue, AFullQueueTellsTheCaller) {
  for (int i = 0; i < 4 + kSendQueueLines; ++i) SendLine(ShortString(Chat(i)));
  EXPECT_EQ(CallerSaw(), "");
  SendLine(ShortString(Chat(99)));
  EXPECT_EQ(CallerSaw(), kErr + "=> Too much waiting to be sent; this line was not sent: :Palaver PRIVMSG #chat :line 99" +
                             kN + "\r\n");
  std::string sent = Sent();
  EXPECT_EQ(Lines(sent), 4);
  EXPECT_EQ(sent.find("line 99"), std::string::npos);
}

TEST_F(SendQueue, CtcpRepliesWaitBehindTheCallersLinesInALaneOfTheirOwn) {
  for (int i = 0; i < 5; ++i) SendLine(ShortString(Chat(i)));
  Sent();
  for (int i = 0; i < kCtcpQueueLines + 3; ++i)
    SendCtcpReply("joe", "PING", IntToText(i));
  EXPECT_EQ(sendQueue.ctcpCount, kCtcpQueueLines);  // beyond the lane: given up, nothing typed is lost
  EXPECT_EQ(CallerSaw(), "");
  clockMs += SendQueueDueMs();
  PumpSendQueue();
  EXPECT_EQ(Sent(), Chat(4));
  clockMs += SendQueueDueMs();
  PumpSendQueue();
  EXPECT_EQ(Sent(), ":Palaver NOTICE joe :\x01PING 0\x01\r\n");
}

}  // namespace
