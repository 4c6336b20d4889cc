// The main loop's waits seen from outside: a time warning and the idle limit
// arrive on time, and a sysop's terminal that nobody reads holds nothing up.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A two-minute session with a one-minute idle limit: the "1 minute left"
// warning comes a minute after the start and the idle end a minute after the
// last key, each within the clock's two-second step, though the door sleeps between.
TEST_F(SessionTest, TimeWarningAndIdleLimitArriveOnTime) {
  ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", "INPUTTIMEOUTVALUE 1\r\n"));
  DoorOptions options = Options(2);
  options.minutes = 2;
  WaitForClockStep();
  Clock::time_point start = Clock::now();
  Door& door = Start(options);
  ASSERT_TRUE(TerminalWaitFor(door.line, "]: ")) << TerminalRecent(door.line);
  TerminalType(door.line, "\r");
  Clock::time_point lastKey = Clock::now();
  ASSERT_TRUE(TerminalWaitFor(door.line, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(door.line);

  ASSERT_TRUE(TerminalWaitFor(door.line, "=> Warning, you have " + kError + "1" + kDoorMsg + " minute left!", 75))
      << TerminalRecent(door.line);
  double warned = SecondsSince(start);
  EXPECT_GE(warned, 58.0);
  EXPECT_LE(warned, 63.0);

  ASSERT_TRUE(TerminalWaitFor(door.line, "Input timeout, returning to BBS\r\n", 20)) << TerminalRecent(door.line);
  double idleEnd = SecondsSince(lastKey);
  EXPECT_GE(idleEnd, 59.0);
  EXPECT_LE(idleEnd, 65.0);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

// The sysop's terminal stops being read while 20,000 channel messages arrive:
// the caller gets every one, the door keeps answering, its screen is right
// once the terminal is read again, and a hang-up still ends the session.
TEST_F(SessionTest, ASysopTerminalNobodyReadsHoldsNothingUp) {
  IrcClient& observer = Observer();
  Terminal& console = NewConsole();
  DoorOptions options = Options(4);
  options.extra = {"-o+"};
  options.console = &console;
  Door& door = Start(options);
  AcceptNickname(door.line, "John_Smith");
  JoinTest(door.line, observer, "John_Smith");
  ASSERT_TRUE(TerminalWaitForText(console, "*** You are now talking on channel #test")) << ScreenDump(console.screen);

  // From here on nobody reads the console. The server's queue to the door is
  // bounded, so the messages go in rounds that the caller's line takes in.
  constexpr int kMessages = 20000, kRound = 200;
  auto sendRounds = [&](int from, int to) {
    for (int round = from / kRound; round < to / kRound; ++round) {
      for (int i = round * kRound; i < (round + 1) * kRound; ++i)
        ClientSend(observer, "PRIVMSG #test :m" + std::to_string(i) + "x");
      std::string last = "m" + std::to_string((round + 1) * kRound - 1) + "x";
      ASSERT_TRUE(TerminalWaitFor(door.line, last, 20)) << "round " << round << ": " << TerminalRecent(door.line);
    }
  };
  sendRounds(0, kMessages);
  size_t at = 0;
  for (int i = 0; i < kMessages; ++i) {
    at = door.line.output.find("m" + std::to_string(i) + "x", at);
    ASSERT_NE(at, std::string::npos) << "message " << i << " did not reach the caller";
  }

  // Still serving the server: a query is answered while the console is stuck.
  ClientSend(observer, "PRIVMSG John_Smith :\x01PING 4242\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01PONG 4242\x01")) << ClientRecent(observer);

  // Read again, the console shows the last messages and the status line.
  EXPECT_TRUE(TerminalWaitForText(console, "m19999x", 20)) << ScreenDump(console.screen);
  EXPECT_NE(console.output.find('\x18'), std::string::npos) << "the console never fell behind";
  TerminalPump(console, 300);
  std::string status = ScreenRow(console.screen, 24);
  EXPECT_EQ(status.substr(0, 12), " John Smith ") << ScreenDump(console.screen);
  EXPECT_EQ(status.substr(63, 6), "Time: ") << ScreenDump(console.screen);

  // Stuck once more, the console does not hold up the hang-up either.
  sendRounds(kMessages, kMessages + 2000);
  CloseTerminal(door.line);
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("John_Smith") + " QUIT :\"Carrier lost\""})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

}  // namespace
}  // namespace e2e
