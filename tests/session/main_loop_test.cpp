// The main loop with a fake server and a fake caller line: typed-line editing,
// time warnings, the connection check, the five ends and the exit handler.
#include "session/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>

#include "doorkit/door_data.h"
#include "doorkit/key_decoder.h"
#include "doorkit/line_editor.h"
#include "doorkit/time_status.h"
#include "irc/outgoing.h"
#include "session/main_loop_wait.h"
#include "session/node_registry.h"
#include "util/charset.h"
#include "session_test_util.h"

namespace {

const std::string kErase = "\r\x1b[K";  // doorEraseLine for an ANSI caller

// SetUp joins the loop to two socket pairs: the caller line carries what the caller sees and
// types, and server.near is the IRC socket. The fake clock is installed before the door timer
// starts, so all session time comes from it. With an hour of time and a huge input timeout, no
// test ends by time or idleness unless it lowers them. The last caller.take() drops whatever setup
// printed, so each test sees only its own output.
class MainLoopTest : public ::testing::Test {
 protected:
  TempHome home;
  SocketPair caller;
  SocketPair server;

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    ResetSessionState();
    session.homeDirectory = home.dir;
    session.irc.nickname = "Me";
    session.irc.username = "me";
    session.irc.realname = "My Name";
    session.irc.channel = "#chat";
    UseCallerLine(caller);
    irc.serverSocket = server.near;
    // A non-blocking server socket keeps the loop's reads from hanging when the test has sent
    // nothing.
    sockSetNonBlocking(server.near);
    doorKit.data.UserNode = 2;
    doorKit.data.UserTime = 3600;
    doorKit.doorInputTimeout = 100000;
    FakeClock::Install();
    doorStartTimer();
    doorUpdateTime();
    MainLoopSetUp();
    caller.take();
  }
  // Restores the real time source for the tests that follow.
  void TearDown() override { platformSetTimeSource(nullptr); }

  void Type(const std::string& keys) {
    for (char k : keys) EditTypedLine(k);
  }
  // Types a long run of keys, taking what the caller receives as it goes.
  void TypeLong(const std::string& keys) {
    for (size_t i = 0; i < keys.size(); i += 64) {
      Type(keys.substr(i, 64));
      caller.take();
    }
  }
  // Runs passes until the loop ends; false when it did not end within `limit`.
  static bool RunPasses(int limit) {
    // MainLoopPass returns true when the session should end.
    for (int i = 0; i < limit; ++i)
      if (MainLoopPass()) return true;
    return false;
  }
  std::string Warning(int minutes) {
    // The expected warning returns to column 1, shows the message in the door colours, erases to
    // the end of the row and starts a new line; "minute" is singular only for 1.
    return "\r" + Colour(kColourDoorMessage).str() + "=> Warning, you have " + Colour(kColourErrorMessage).str() +
           std::to_string(minutes) + Colour(kColourDoorMessage).str() + " minute" + (minutes == 1 ? "" : "s") +
           " left!" + Colour(kColourNormal).str() + "\x1b[K\r\n";
  }
  // The node number 2 set in SetUp appears in the file name.
  std::string NodeFile() const { return home.path("NODEINFO.2"); }
};

std::string Digits(int n) {
  std::string s;
  // Digits repeat 0 to 9, so a piece can be traced to its position: Digits(12) is "012345678901".
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

TEST_F(MainLoopTest, TypedLineWrapsAtTheScreenWidth) {
  std::string text = Digits(80);
  Type(text.substr(0, 79));
  EXPECT_EQ(caller.take(), text.substr(0, 79));
  EXPECT_EQ(lineEditor.column, 80);
  // After 79 characters the column is 80; the 80th erases the row and starts a new one at column
  // 2, and a backspace then brings back the previous 79 after a CR.
  Type(text.substr(79));  // the 80th starts a fresh row
  EXPECT_EQ(caller.take(), kErase + text.substr(79));
  EXPECT_EQ(lineEditor.column, 2);
  EditTypedLine(8);  // and backspace shows the previous piece again
  EXPECT_EQ(caller.take(), "\r" + text.substr(0, 79));
  EXPECT_EQ(lineEditor.column, 80);
  EXPECT_EQ(lineEditor.text.str(), text.substr(0, 79));
}

TEST_F(MainLoopTest, DelFromALinuxTerminalErasesLikeBackspace) {
  Type("abc");
  caller.take();
  EditTypedLine(127);
  EXPECT_EQ(caller.take(), "\b \b");
  EXPECT_EQ(lineEditor.text.str(), "ab");
  EXPECT_EQ(lineEditor.column, 3);
}

TEST_F(MainLoopTest, BackspaceRedrawsTheLastScreenWidthLessOne) {
  std::string text = Digits(170);
  Type(text);
  // 170 characters fill rows of 79, 79 and 12, so the column is 12 + 1 = 13.
  EXPECT_EQ(lineEditor.column, 13);  // rows of 79, 79 and 12
  caller.take();
  for (int i = 0; i < 11; ++i) EditTypedLine(8);
  EXPECT_EQ(lineEditor.column, 2);
  // Eleven backspaces each echo the 3 bytes "\b \b", 33 in all, and leave one character on the row
  // at column 2.
  EXPECT_EQ(caller.take().size(), 33u);
  // Removing that last character redraws the previous row, characters 79 to 157, and leaves 158 in
  // the line.
  EditTypedLine(8);
  EXPECT_EQ(caller.take(), "\r" + text.substr(79, 79));
  EXPECT_EQ(lineEditor.column, 80);
  EXPECT_EQ(lineEditor.text.size(), 158);
}

TEST_F(MainLoopTest, KeysThatDoNothing) {
  // On an empty line CR, backspace, ESC, NUL and LF show and send nothing; with text typed, NUL
  // and LF are still ignored.
  for (char k : {char(13), char(8), char(27), char(0), char(10)}) EditTypedLine(k);  // on an empty line
  EXPECT_EQ(caller.take(), "");
  EXPECT_EQ(server.take(), "");
  EXPECT_EQ(lineEditor.column, 1);
  Type("ab");
  caller.take();
  EditTypedLine(0);
  EditTypedLine(10);
  EXPECT_EQ(caller.take(), "");
  EXPECT_EQ(lineEditor.text.str(), "ab");
  EXPECT_EQ(lineEditor.column, 3);
}

TEST_F(MainLoopTest, EscapeErasesTheLine) {
  Type("hello");
  caller.take();
  EditTypedLine(27);
  EXPECT_EQ(caller.take(), "");  // it may still open a cursor key
  // Once kLoneEscapeMs has passed with no further key, the ESC counts alone and erases the line.
  editorPass(platformMonotonicMs() + kLoneEscapeMs);
  EXPECT_EQ(caller.take(), kErase);
  EXPECT_TRUE(lineEditor.text.empty());
  EXPECT_EQ(lineEditor.column, 1);
}

TEST_F(MainLoopTest, AFullLineRingsTheBell) {
  // 255 bytes is the line's limit, so the next key only rings the bell, and the column does not
  // move.
  Type(std::string(255, 'x'));
  int32_t column = lineEditor.column;
  caller.take();
  EditTypedLine('y');
  EXPECT_EQ(caller.take(), "\a");
  EXPECT_EQ(lineEditor.text.size(), 255);
  EXPECT_EQ(lineEditor.column, column);
  EditTypedLine(8);  // still editable
  EXPECT_EQ(lineEditor.text.size(), 254);
}

// Typed bytes in the caller's set, the line on the wire in UTF-8.
TEST_F(MainLoopTest, TypedBytesGoOutAsUtf8) {
  const std::string kLead = ":Me PRIVMSG #chat :";
  struct Case {
    const char* name;
    Charset set;
    std::string keys;
    std::string wire;  // the text after the lead
  };
  // In cp437 the typed byte 0x82 goes out as the two UTF-8 bytes of e-acute. In UTF-8 a DEL after
  // a two-byte character removes both bytes, so only the e-grave typed after it is sent.
  const Case cases[] = {
      {"cp437 e-acute", Charset::kCp437, "caf\x82\r", "caf\xc3\xa9"},
      {"cp437 backspace over it", Charset::kCp437, "caf\x82\b\x8a\r", "caf\xc3\xa8"},
      {"utf-8 e-acute", Charset::kUtf8, "caf\xc3\xa9\r", "caf\xc3\xa9"},
      {"utf-8 backspace removes the whole character", Charset::kUtf8, "caf\xc3\xa9\x7f\xc3\xa8\r", "caf\xc3\xa8"},
      {"utf-8 euro sign", Charset::kUtf8, "5 \xe2\x82\xac\r", "5 \xe2\x82\xac"},
      {"ascii", Charset::kAscii, "plain\r", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetCallerCharset(c.set);
    Type(c.keys);
    EXPECT_EQ(server.take(), kLead + c.wire + "\r\n");
  }
  // The echo is in the caller's set.
  SetCallerCharset(Charset::kCp437);
  caller.take();
  Type("caf\x82\r");
  // The echo keeps the caller's own byte 0x82, not its UTF-8 form.
  EXPECT_NE(caller.take().find("caf\x82\r\n"), std::string::npos);
  server.take();
}

TEST_F(MainLoopTest, ALineAtTheLimitIsNeverCutInsideACharacter) {
  const std::string kLead = ":Me PRIVMSG #chat :";
  SetCallerCharset(Charset::kUtf8);
  std::string text = std::string(233, 'x');
  // 233 + 11 × 2 = 255 bytes, the editor's limit.
  for (int i = 0; i < 11; ++i) text += "\xc3\xa9";  // 255 bytes: the line is full
  TypeLong(text);
  EXPECT_EQ(lineEditor.text.size(), 255);
  Type("\xc3\xa9");  // no room: the bell, nothing cut
  EXPECT_EQ(lineEditor.text.str(), text);
  Type("\r");
  std::string wire = server.take();
  // 253 bytes before CR LF would end inside an e-acute: the line stops before it.
  EXPECT_EQ(wire, kLead + std::string(233, 'x') + "\r\n");
  SetCallerCharset(Charset::kAscii);
  TypeLong(std::string(300, 'y') + "\r");
  // The editor keeps 255 of the 300 y characters, and the wire takes 234 of them.
  EXPECT_EQ(server.take(), kLead + std::string(253 - kLead.size(), 'y') + "\r\n");
}

TEST_F(MainLoopTest, EnterHandsTheLineOnAndSendsIt) {
  Type("hello");
  caller.take();
  EditTypedLine(13);
  // Enter copies the line to irc.typedLineCopy, erases the screen row, sends the line as a PRIVMSG
  // and clears the editor.
  EXPECT_EQ(irc.typedLineCopy.str(), "hello");
  EXPECT_EQ(caller.take().substr(0, kErase.size()), kErase);
  EXPECT_NE(server.take().find("PRIVMSG #chat :hello\r\n"), std::string::npos);
  EXPECT_TRUE(lineEditor.text.empty());
  EXPECT_EQ(lineEditor.column, 1);
}

TEST_F(MainLoopTest, KeysFromTheCallerAreEditedInThePasses) {
  caller.send("hi there\x08\x08\x08\x08\x08\x08");
  // 14 keys ("hi there" and six backspaces) over 14 passes leave "hi".
  EXPECT_FALSE(RunPasses(14));
  EXPECT_EQ(lineEditor.text.str(), "hi");
  caller.send("\x1b/QUIT\r");  // ESC drops "hi" first
  EXPECT_TRUE(RunPasses(20));
  EXPECT_TRUE(irc.quitRequested);
}

TEST_F(MainLoopTest, AServerAtEndOfStreamDoesNotKeepTheLoopSpinning) {
  server.closeFar();  // readable for ever, yet nothing to read
  // A server socket at end of stream does not end the loop by itself.
  ASSERT_FALSE(MainLoopPass());
  FakeClock::At(1);
  FakeClock::now.hundredths = 90;  // the time limit is a clock step (110 ms) away
  doorKit.data.UserTime = 1;
  doorUpdateTime();
  ASSERT_EQ(MainLoopWaitMs(), 110);
  int64_t start = platformMonotonicMs();
  MainLoopWait();
  EXPECT_GE(platformMonotonicMs() - start, 100);  // the wait ran to its time-out
}

TEST(TimeWarning, DueAtExactly5_3And1MinutesLeft) {
  struct {
    int32_t left;
    uint16_t lastWarned;
    bool due;
  } cases[] = {{300, 0, true},  {300, 5, false}, {301, 0, false}, {299, 0, false}, {180, 5, true},
               {60, 3, true},   {60, 1, false},  {0, 1, false},   {-60, 0, false}, {360, 0, false},
               {240, 0, false}, {120, 3, false}};
  for (const auto& c : cases) {
    mainLoop = MainLoopState{};
    mainLoop.lastWarnedMinutes = c.lastWarned;
    int32_t minutes = -1;
    // A warning is due only at exactly 300, 180 or 60 seconds left and only when that minute was
    // not the last one warned; minutes is always left / 60, and lastWarnedMinutes changes only
    // when a warning is due.
    EXPECT_EQ(TimeWarningDue(c.left, minutes), c.due) << c.left << " after " << c.lastWarned;
    EXPECT_EQ(minutes, c.left / 60);
    EXPECT_EQ(mainLoop.lastWarnedMinutes, c.due ? c.left / 60 : c.lastWarned);
  }
}

TEST_F(MainLoopTest, TenMinutesGiveThreeWarningsOnce) {
  doorKit.data.UserTime = 600;
  doorUpdateTime();
  Type("abc");
  caller.take();
  // With passes every 2 seconds over 600 seconds, each of the three warnings is shown once and the
  // typed "abc" is drawn again after it; at 600 the pass ends the session with timeUp.
  for (int t = 0; t < 600; t += 2) {
    FakeClock::At(t);
    ASSERT_FALSE(MainLoopPass()) << t;
  }
  EXPECT_EQ(caller.take(), Warning(5) + "abc" + Warning(3) + "abc" + Warning(1) + "abc");
  FakeClock::At(600);
  EXPECT_TRUE(MainLoopPass());
  EXPECT_TRUE(mainLoop.timeUp);
}

TEST_F(MainLoopTest, ASkippedMinuteShowsNoWarning) {
  doorKit.data.UserTime = 600;
  doorUpdateTime();
  // At 296 seconds 304 are left, at 298 302 are left, and at 302 298 are left, so exactly 300 is
  // never seen and no 5-minute warning is shown; at 420, 180 seconds are left and the 3-minute
  // warning is shown.
  for (int t : {0, 296, 298, 302, 304, 306}) {  // 302 seconds left, then 298
    FakeClock::At(t);
    ASSERT_FALSE(MainLoopPass());
  }
  EXPECT_EQ(caller.take(), "");
  for (int t : {420, 422}) {
    FakeClock::At(t);
    ASSERT_FALSE(MainLoopPass());
  }
  EXPECT_EQ(caller.take(), Warning(3));
}

TEST_F(MainLoopTest, AWarningRewritesOnlyTheTypedLinesLastRow) {
  doorKit.data.UserTime = 600;
  doorUpdateTime();
  std::string text = Digits(100);
  Type(text);  // 79 on the first row, 21 on the second
  caller.take();
  for (int t : {420, 422}) {
    FakeClock::At(t);
    ASSERT_FALSE(MainLoopPass());
  }
  // Only the last row, the 21 characters after the first 79, is redrawn, and the column becomes 21
  // + 1 = 22.
  EXPECT_EQ(caller.take(), Warning(3) + text.substr(79));
  EXPECT_EQ(lineEditor.column, 22);
}

TEST_F(MainLoopTest, ALocalSessionNeverEndsOnTimeOrCarrier) {
  // A local session with no port runs 2000 seconds past a 60-second limit with an idle timeout
  // already passed, and shows no warning; only /quit ends it, with neither timeUp nor carrierLost
  // set.
  doorKit.LocalMode = true;
  doorKit.ActivePort = -1;
  doorKit.data.UserTime = 60;
  doorKit.doorInputTimeout = -60;
  for (int t = 0; t < 2000; t += 50) {
    FakeClock::At(t);
    ASSERT_FALSE(MainLoopPass()) << t;
  }
  EXPECT_EQ(mainLoop.lastWarnedMinutes, 0);
  kbdPush("/quit\r");
  EXPECT_TRUE(RunPasses(20));
  EXPECT_FALSE(mainLoop.timeUp);
  EXPECT_FALSE(mainLoop.carrierLost);
}

TEST_F(MainLoopTest, ConnectionCheckOnlyAfterTheServerReplied) {
  const int32_t lostCodes[] = {10024, 10038, 10050, 10051, 10052, 10054, 10055, 10057, 10060, 10061, 10062,
                               10064, 10065, 10067, 10068, 10069, 10071, 10091, 11001, 11002, 11003, 11004};
  // Each code here only counts as a lost connection once the server has replied: the check records
  // it in lastSocketError either way, reports it once and clears serverReplied, so a repeated
  // check stays quiet.
  for (int32_t code : lostCodes) {
    sockSetErrno(code);
    irc.serverReplied = false;
    EXPECT_FALSE(CheckConnection()) << code;
    EXPECT_EQ(irc.lastSocketError, code);
    irc.serverReplied = true;
    EXPECT_TRUE(CheckConnection()) << code;
    EXPECT_FALSE(irc.serverReplied);
    EXPECT_EQ(caller.take(), Colour(kColourServerMessage).str() + "*** Connection terminated [code " +
                                 std::to_string(code) + "]." + Colour(kColourNormal).str() +
                                 Colour(kColourNormal).str() + "\r\n");
    EXPECT_FALSE(CheckConnection()) << code;  // reported once
  }
  // These codes never end the connection, even after the server has replied.
  for (int32_t code : {0, 10035, 10053, 10036, 10009, 10056, 11005}) {
    sockSetErrno(code);
    irc.serverReplied = true;
    EXPECT_FALSE(CheckConnection()) << code;
    EXPECT_TRUE(irc.serverReplied);
  }
  EXPECT_EQ(caller.take(), "");
}

TEST_F(MainLoopTest, ARejectedNicknameIsAskedForAgain) {
  irc.nicknameRejected = true;
  // The pass takes one waiting key for the typed line before it asks.
  caller.send("xNewNick\r");
  // The first key, 'x', goes to the typed line; the rest is read as the new nickname, which is
  // sent and written to the node file.
  EXPECT_FALSE(MainLoopPass());
  EXPECT_FALSE(irc.nicknameRejected);
  EXPECT_EQ(session.irc.nickname.view(), "NewNick");
  EXPECT_EQ(server.take(), "NICK :NewNick\r\n");
  std::ifstream file(NodeFile(), std::ios::binary);
  char head[8] = {};
  file.read(head, 8);
  // In the node file the nickname starts at the second byte.
  EXPECT_EQ(std::string(head + 1, 7), "NewNick");
}

// One end of a session: what the caller and the server got, in order.
struct EndCase {
  const char* name;
  // Each flag sets up one end condition; with none set the case ends by typing /quit.
  bool carrier, time, idle;
  std::string callerTail;
  std::string quit;
};

// Lets gtest show a case by its name.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEndTest : public MainLoopTest, public ::testing::WithParamInterface<EndCase> {};

// With 90 seconds of time, carrier is lost by half-closing the caller's far end while the clock
// ticks, time runs out by jumping to 90, and idleness comes from a timeout already passed. When
// several apply, carrier wins over time, and time over idleness. The session runs and ends inside
// EXPECT_EXIT; afterwards the test reads what it sent through the socket pairs and checks that the
// node file is gone.
TEST_P(SessionEndTest, EndsWithItsReasonAndExitCode0) {
  const EndCase& c = GetParam();
  doorKit.data.UserTime = 90;  // no warning is due at 90 or 0 seconds left
  doorUpdateTime();
  if (c.carrier) {
    shutdown(caller.far, SHUT_WR);  // the caller hangs up
    FakeClock::ticking = true;      // for the 1000 ms carrier allowance to pass
  }
  if (c.time) FakeClock::At(90);
  if (c.idle) doorKit.doorInputTimeout = -60;
  if (!c.carrier && !c.time && !c.idle) caller.send("/quit\r");
  WriteNodeInfo();
  InstallSessionExitHandler();
  EXPECT_EXIT(
      {
        RunPasses(50);
        EndSession();
      },
      ::testing::ExitedWithCode(0), "");
  std::string shown = caller.take();
  std::string tail = "\r\nClosing connection\r\n" + c.callerTail;
  ASSERT_GE(shown.size(), tail.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  std::string sent = server.take();
  ASSERT_GE(sent.size(), c.quit.size()) << sent;
  EXPECT_EQ(sent.substr(sent.size() - c.quit.size()), c.quit);
  EXPECT_FALSE(std::filesystem::exists(NodeFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEndTest,
    ::testing::Values(EndCase{"Quit", false, false, false, "", "QUIT :Quit\r\n"},
                      EndCase{"Carrier", true, false, false, "Carrier lost, returning to BBS\r\n",
                              "QUIT :Carrier lost\r\n"},
                      EndCase{"Time", false, true, false, "Time limit, returning to BBS\r\n", "QUIT :Time limit\r\n"},
                      EndCase{"Idle", false, false, true, "Input timeout, returning to BBS\r\n",
                              "QUIT :Input timeout\r\n"},
                      EndCase{"CarrierAndTime", true, true, false, "Carrier lost, returning to BBS\r\n",
                              "QUIT :Carrier lost\r\n"},
                      EndCase{"TimeAndIdle", false, true, true, "Time limit, returning to BBS\r\n",
                              "QUIT :Time limit\r\n"},
                      EndCase{"AllThree", true, true, true, "Carrier lost, returning to BBS\r\n",
                              "QUIT :Carrier lost\r\n"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, ALostConnectionEndsWithoutClosingConnection) {
  irc.serverReplied = true;
  // Unread data in the server's end makes its close a reset for us.
  SendLine("PING :x\r\n");
  server.closeFar();
  WriteNodeInfo();
  InstallSessionExitHandler();
  EXPECT_EXIT(
      {
        RunPasses(50);
        EndSession();
      },
      ::testing::ExitedWithCode(0), "");
  std::string shown = caller.take();
  // A reset connection shows only the terminated message with its code, and no "Closing
  // connection" line.
  EXPECT_EQ(shown, Colour(kColourServerMessage).str() + "*** Connection terminated [code 10054]." +
                       Colour(kColourNormal).str() + Colour(kColourNormal).str() + "\r\n");
  EXPECT_FALSE(std::filesystem::exists(NodeFile()));
}

// Stands in for the kit's exit handler: reports whether the node file was
// already gone when it ran.
int chainReport = -1;
// The report goes through the descriptor in chainReport.
std::string chainNodeFile;
void KitExitHandler() {
  const char* seen = std::filesystem::exists(chainNodeFile) ? "kit ran, file present" : "kit ran, file gone";
  (void)!write(chainReport, seen, strlen(seen));
}

TEST_F(MainLoopTest, ExitHandlerRunsBeforeTheKitsOnEveryExit) {
  // The kit's handler is installed before the session's, yet it must find the node file already
  // gone, for exit code 0 and for 13 alike.
  chainReport = caller.near;  // the caller line serves as the report channel
  chainNodeFile = NodeFile();
  for (int code : {0, 13}) {
    EXPECT_EXIT(
        {
          platformSetExitHandler(KitExitHandler);
          InstallSessionExitHandler();
          WriteNodeInfo();
          platformExit(code);
        },
        ::testing::ExitedWithCode(code), "");
    EXPECT_EQ(caller.take(), "kit ran, file gone");
    EXPECT_FALSE(std::filesystem::exists(NodeFile()));
  }
}

// However the platform reports the signal in the exit status.
bool AnyEnd(int) { return true; }

// A running session that gets SIGTERM.
void TerminatedSession() {
  char name[] = "palaver";
  char* argv[] = {name, nullptr};
  platformInitProcess(1, argv);
  platformSetExitHandler(KitExitHandler);
  InstallSessionExitHandler();
  WriteNodeInfo();
  raise(SIGTERM);
  for (;;) pause();
}

TEST_F(MainLoopTest, TerminationSignalRunsTheExitHandlers) {
  chainReport = caller.near;
  chainNodeFile = NodeFile();
  // AnyEnd accepts any exit status; what matters is that both handlers ran and that the session's
  // handler ran first.
  EXPECT_EXIT(TerminatedSession(), AnyEnd, "");
  EXPECT_EQ(caller.take(), "kit ran, file gone");
  EXPECT_FALSE(std::filesystem::exists(NodeFile()));
}

}  // namespace
