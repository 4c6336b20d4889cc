// A paste and a QUIT against a server that reads its clients the way ircu
// does: a line costs its clock 2 s plus 1 s per 120 bytes, input is worked
// through only while that clock is less than 10 s ahead, and a client with
// more than 1024 bytes of unread input is dropped for "Excess Flood". Unpaced
// lines are dropped here, where ngircd would only slow them down.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/fake_server.h"
#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kClientFlood = 1024;  // ircu's CLIENT_FLOOD: unread bytes a client may have
constexpr int64_t kReadAhead = 10;     // seconds ircu's clock may run ahead and still read

// ircu's reading of one client. Everything the socket holds is taken at once
// into `unread`, as ircu takes it into the client's receive queue; the
// kernel's own buffer would hold far more than the flood limit.
struct Ircu {
  FakeServer socket;
  std::string unread;               // received, not yet worked through
  int64_t since = 0;                // ircu's clock for this client, whole seconds
  std::vector<std::string> lines;   // lines worked through, in order
  size_t mostUnread = 0;
  bool dropped = false;             // Excess Flood
  bool quit = false;                // a QUIT was worked through and the connection closed
  bool gone = false;                // the door closed the connection
  std::string nick;
  bool welcomed = false;
};

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

void IrcuSend(Ircu& s, const std::string& line) { FakeSend(s.socket, line + "\r\n"); }

void IrcuClose(Ircu& s) {
  close(s.socket.conn);
  s.socket.conn = -1;
}

// What the server answers to a line it has worked through.
void IrcuAct(Ircu& s, const std::string& line) {
  std::string command = line.substr(0, line.find(' '));
  std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
  if (command == "NICK") s.nick = rest.substr(!rest.empty() && rest[0] == ':');
  if (command == "PING") IrcuSend(s, ":ircu.test PONG ircu.test :" + rest);
  if (command == "JOIN") IrcuSend(s, ":" + s.nick + "!IRCUSER@localhost JOIN " + rest.substr(!rest.empty() && rest[0] == ':'));
  if (command == "USER" && !s.welcomed) {
    s.welcomed = true;
    IrcuSend(s, ":ircu.test 001 " + s.nick + " :Welcome to the ircu test network " + s.nick);
    IrcuSend(s, ":ircu.test 375 " + s.nick + " :- ircu.test Message of the day -");
    IrcuSend(s, ":ircu.test 372 " + s.nick + " :- nothing to see");
    IrcuSend(s, ":ircu.test 376 " + s.nick + " :End of /MOTD command.");
  }
  if (command == "QUIT") {  // ircu closes without an ERROR line
    s.quit = true;
    IrcuClose(s);
  }
}

// Takes what the door sent, drops it when too much waits unread, and works
// through the lines that ircu's clock allows now.
void IrcuServe(Ircu& s, int milliseconds) {
  if (s.socket.conn < 0) return;
  pollfd p{s.socket.conn, POLLIN, 0};
  poll(&p, 1, milliseconds);
  for (;;) {
    char buffer[4096];
    ssize_t got = recv(s.socket.conn, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      s.unread.append(buffer, static_cast<size_t>(got));
      s.socket.received.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      s.gone = true;
      IrcuClose(s);
      return;
    }
    if (errno != EINTR) break;
  }
  s.mostUnread = std::max(s.mostUnread, s.unread.size());
  if (s.unread.size() > kClientFlood) {
    s.dropped = true;
    IrcuSend(s, "ERROR :Closing Link: " + s.nick + "[localhost] (Excess Flood)");
    IrcuClose(s);
    return;
  }
  for (;;) {
    int64_t now = NowSeconds();
    if (s.since < now) s.since = now;
    size_t end = s.unread.find('\n');
    if (end == std::string::npos || s.since - now >= kReadAhead) return;
    std::string line = s.unread.substr(0, end);
    s.unread.erase(0, end + 1);
    s.since += 2 + static_cast<int64_t>(end + 1) / 120;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A client's own prefix is ignored by the server: kept out of the record.
    if (!line.empty() && line[0] == ':') line.erase(0, std::min(line.size(), line.find(' ') + 1));
    s.lines.push_back(line);
    IrcuAct(s, line);
    if (s.socket.conn < 0) return;
  }
}

class PacingTest : public SessionTest {
 protected:
  void TearDown() override {
    FakeClose(ircu.socket);
    SessionTest::TearDown();
  }

  // Serves the door and reads the caller's screen until `done`, or the bound.
  bool RunUntil(const std::function<bool()>& done, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      IrcuServe(ircu, 20);
      TerminalPump(door->line, 20);
    }
    return true;
  }

  bool Shows(const std::string& bytes) const { return door->line.output.find(bytes) != std::string::npos; }

  std::string Seen() const {
    std::string all;
    for (const std::string& line : ircu.lines) all += line + "\n";
    return Printable(all) + (ircu.dropped ? "[dropped: Excess Flood]" : "") +
           " most unread: " + std::to_string(ircu.mostUnread);
  }

  Ircu ircu;
  Door* door = nullptr;
};

TEST_F(PacingTest, APasteReachesAnIrcuLikeServerWholeAndAJoinAndQuitFollowIt) {
  ASSERT_TRUE(FakeListen(ircu.socket));
  DoorOptions options = Options(9);
  options.port = ircu.socket.port;
  door = &Start(options);
  ASSERT_TRUE(FakeAccept(ircu.socket)) << TerminalRecent(door->line);
  // Without an answer (the port held elsewhere) the ident wait ends by itself, later.
  if (identPossible) FakeAskIdent(ircu.socket);
  ASSERT_TRUE(RunUntil([&] { return Shows("]: "); }, kRegistrationSeconds)) << TerminalRecent(door->line);
  TerminalType(door->line, "\r");
  ASSERT_TRUE(RunUntil([&] { return Shows(WelcomeHint()); }, kRegistrationSeconds))
      << TerminalRecent(door->line) << Seen();
  TerminalType(door->line, "/join #test\r");
  ASSERT_TRUE(RunUntil([&] { return Shows("You are now talking on channel "); }, kWaitSeconds))
      << TerminalRecent(door->line) << Seen();

  // A few short lines, then long ones: many times the flood limit in all.
  // Unpaced, the server drops the door at once; paced by lines alone (2.2 s
  // each, as terminal clients do), the long lines pile up unread until it
  // drops the door too.
  std::vector<std::string> pasted;
  std::string paste;
  for (int i = 0; i < 26; ++i) {
    std::string text = "pasted line " + std::to_string(i) + " of a block";
    if (i >= 4)
      while (text.size() < 150) text += " with words enough to cost ircu a second more";
    text.resize(std::min<size_t>(text.size(), 150));
    pasted.push_back("PRIVMSG #test :" + text);
    paste += text + "\r";
  }
  size_t before = ircu.lines.size();
  TerminalType(door->line, paste);
  // Four short lines leave at once, the long ones about one each 3.7 s.
  ASSERT_TRUE(RunUntil([&] { return ircu.dropped || ircu.gone || ircu.lines.size() >= before + pasted.size(); }, 120))
      << Seen();
  ASSERT_FALSE(ircu.dropped) << Seen();
  ASSERT_FALSE(ircu.gone) << Seen();
  std::vector<std::string> arrived(ircu.lines.begin() + static_cast<long>(before), ircu.lines.end());
  EXPECT_EQ(arrived, pasted) << Seen();

  // A command and a QUIT typed at once: both reach the server, in order.
  before = ircu.lines.size();
  TerminalType(door->line, "/join #x\r/quit off to bed\r");
  ASSERT_TRUE(RunUntil([&] { return ircu.quit || ircu.dropped || ircu.gone; }, 30)) << Seen();
  EXPECT_FALSE(ircu.dropped) << Seen();
  std::vector<std::string> last(ircu.lines.begin() + static_cast<long>(before), ircu.lines.end());
  // The door leaves its channel before it joins another: a PART may come first.
  ASSERT_GE(last.size(), 2u) << Seen();
  EXPECT_EQ(std::vector<std::string>(last.end() - 2, last.end()),
            (std::vector<std::string>{"JOIN #x", "QUIT :off to bed"}))
      << Seen();
  EXPECT_EQ(WaitDoorExit(*door), 0) << DoorStderr(*door);
}

}  // namespace
}  // namespace e2e
