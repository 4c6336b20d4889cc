// Faults around a door session: hang-ups, server resets and silence, signals, a read-only home, bad files, floods.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "doorkit/door_data.h"
#include "session/irc_session.h"
#include "tests/e2e/fake_server.h"
#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Counts non-overlapping hits from `from` on: after each hit the search resumes just past the
// needle, so "aa" in "aaa" counts once.
size_t CountOf(const std::string& haystack, const std::string& needle, size_t from = 0) {
  size_t count = 0;
  for (size_t at = haystack.find(needle, from); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
    ++count;
  return count;
}

// Pumps the caller's line until `needle` has shown `count` times after `from`.
bool TerminalWaitForCount(Terminal& terminal, const std::string& needle, size_t count, size_t from, int seconds) {
  // The deadline is fixed once, so the wait lasts at most `seconds` plus one 50 ms pump. The whole
  // output after `from` is counted again on every pass.
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (CountOf(terminal.output, needle, from) < count) {
    if (Clock::now() >= deadline) return false;
    TerminalPump(terminal, 50);
  }
  return true;
}

// waitpid with WNOHANG returns 0 only while the child is still running. A pid of 0 or less means
// no door was started. Once the child has exited, this call also reaps it.
bool DoorRunning(const Door& door) { return door.pid > 0 && waitpid(door.pid, nullptr, WNOHANG) == 0; }

// Modes a BBS might leave on the caller's line: a cooked terminal.
termios CookedModes(int fd) {
  // Starts from the line's current modes and only sets flags, so any bit not named below keeps its
  // value. If tcgetattr fails, the modes start zeroed.
  termios modes{};
  tcgetattr(fd, &modes);
  modes.c_iflag |= ICRNL | IXON;
  modes.c_oflag |= OPOST | ONLCR;
  modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
  return modes;
}

bool SameModes(const termios& a, const termios& b) {
  // Compares the four flag words only; control characters and speeds are not part of the
  // comparison.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

// Adds to the session fixture a scripted server for server faults and a list of extra descriptors
// on callers' lines, both released in TearDown.
class FaultTest : public SessionTest {
 protected:
  void TearDown() override {
    // The kept line descriptors and the scripted server are closed before the base fixture tears
    // down, so nothing of this class outlives it.
    for (int fd : keptSlaves) close(fd);
    FakeClose(fake);
    SessionTest::TearDown();
  }

  // A door whose caller's line starts cooked, with a descriptor on the line
  // kept here so that its modes can be read after the door has gone.
  Door& StartCooked(const DoorOptions& options, termios& before, int& slave) {
    // EXPECT rather than ASSERT is used throughout, because gtest's ASSERT macros can only return
    // from functions returning void, and this one returns a reference.
    doors.emplace_back();
    Door& door = doors.back();
    door.home = home;
    EXPECT_TRUE(OpenTerminal(door.line));
    // The cooked modes are set before the door starts, so they are what the door finds on the line
    // and what it must put back.
    before = CookedModes(door.line.slave);
    EXPECT_EQ(tcsetattr(door.line.slave, TCSANOW, &before), 0);
    // Duplicated at descriptor 3 or above with close-on-exec, so the door does not inherit it. It
    // stays open here after the door exits, and tcgetattr can still read the line's modes through
    // it.
    slave = fcntl(door.line.slave, F_DUPFD_CLOEXEC, 3);
    keptSlaves.push_back(slave);
    // The drop file is written under the name the options give before the door is started with
    // arguments built for this door.
    EXPECT_TRUE(WriteFile(home + "/" + options.dropFileName, DoorSysText(options)));
    std::string error;
    EXPECT_TRUE(StartDoorWithArgs(door, home, DoorArguments(door, options), options.console, false, &error)) << error;
    return door;
  }

  // The door on the scripted server: connected, ident asked, nickname taken, welcomed.
  Door& StartOnFakeServer(int node) {
    // The listener is bound first so that its port is known and can be given to the door.
    EXPECT_TRUE(FakeListen(fake));
    DoorOptions options = Options(node);
    options.port = fake.port;
    Door& door = Start(options);
    EXPECT_TRUE(FakeAccept(fake)) << TerminalRecent(door.line);
    // Without an answer (the port held elsewhere) the wait ends by itself, later.
    if (identPossible) FakeAskIdent(fake);
    // "]: " ends the nickname prompt; ENTER takes the offered nickname.
    EXPECT_TRUE(TerminalWaitFor(door.line, "]: ")) << TerminalRecent(door.line);
    TerminalType(door.line, "\r");
    // The welcome is sent only after the door's USER line, so registration follows a server's
    // order: 001, then the MOTD start, body and end numerics.
    EXPECT_TRUE(FakeWaitFor(fake, "USER IRCUSER ")) << fake.received;
    FakeSend(fake,
             ":fake.test 001 John_Smith :Welcome to the fake network John_Smith\r\n"
             ":fake.test 375 John_Smith :- fake.test Message of the day -\r\n"
             ":fake.test 372 John_Smith :- nothing to see\r\n"
             ":fake.test 376 John_Smith :End of MOTD command\r\n");
    EXPECT_TRUE(TerminalWaitFor(door.line, WelcomeHint())) << TerminalRecent(door.line);
    // The node file must be there once the session is welcomed, so each fault test can check that
    // it is removed at exit.
    EXPECT_TRUE(FileExists(NodeInfoPath(home, node)));
    return door;
  }

  // One scripted server per test, unused until StartOnFakeServer or a test listens on it.
  FakeServer fake;
  std::vector<int> keptSlaves;
};

// ---- The caller hangs up --------------------------------------------------------

TEST_F(FaultTest, HangUpInTheMiddleOfAFloodOfChannelText) {
  IrcClient& observer = Observer();
  Door& door = Start(Options(1));
  AcceptNickname(door.line, "John_Smith");
  JoinTest(door.line, observer, "John_Smith");
  // The flood goes on before and after the hang-up, a few lines at a time,
  // so that the caller goes while output is still coming.
  const std::string filler(250, 'x');
  int sent = 0;
  auto flood = [&](int lines) {
    for (int i = 0; i < lines; ++i) ClientSend(observer, "PRIVMSG #test :line " + std::to_string(sent++) + " " + filler);
  };
  for (int burst = 0; burst < 40 && door.line.output.find("line 10 ") == std::string::npos; ++burst) {
    flood(5);
    TerminalPump(door.line, 20);
  }
  ASSERT_TRUE(TerminalWaitFor(door.line, "line 10 ")) << TerminalRecent(door.line);
  CloseTerminal(door.line);
  // More flood after the hang-up, so the door meets the lost carrier while channel text keeps
  // arriving.
  flood(40);
  // A 20-second wait, longer than the default, because the flood can delay the QUIT.
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("John_Smith") + " QUIT :\"Carrier lost\""}, nullptr, 20))
      << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

TEST_F(FaultTest, HangUpAtTheNicknamePrompt) {
  Door& door = Start(Options(2));
  // Both parts of the prompt are awaited, so the hang-up comes while the door waits for the
  // nickname.
  ASSERT_TRUE(TerminalWaitFor(door.line, kDoorMsg + "=> Nickname to use [")) << TerminalRecent(door.line);
  ASSERT_TRUE(TerminalWaitFor(door.line, "]: ")) << TerminalRecent(door.line);
  CloseTerminal(door.line);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 2)));
}

TEST_F(FaultTest, HangUpInTheHelpViewer) {
  // Two sections between [BEG] and [END] markers; section 2's text is awaited when the pause case
  // is checked.
  ASSERT_TRUE(WriteFile(home + "/PALAVER.HLP",
                        "[BEG] 1. Chatting\r\nType and press ENTER.\r\n[END]\r\n"
                        "[BEG] 2. Leaving\r\n/QUIT or /Q\r\n[END]\r\n"));
  IrcClient& observer = Observer();
  const std::string prompt = "=> Enter paragraph number [ENTER=Exit]: ";
  struct Case {
    const char* where;
    bool atPause;  // else at the paragraph prompt
  };
  // Each case uses its own node, nickname and caller name, so the second session does not meet the
  // first one's node file or nickname.
  int node = 3;
  for (const Case& c : {Case{"paragraph prompt", false}, Case{"pause after a section", true}}) {
    SCOPED_TRACE(c.where);
    const std::string nick = "Caller_" + std::to_string(node);
    DoorOptions options = Options(node);
    options.callerName = "Caller " + std::to_string(node);
    Door& door = Start(options);
    AcceptNickname(door.line, nick);
    JoinTest(door.line, observer, nick);
    TerminalType(door.line, "/help\r");
    ASSERT_TRUE(TerminalWaitFor(door.line, prompt)) << TerminalRecent(door.line);
    if (c.atPause) {
      // Choosing paragraph 2 shows its text and then the pause prompt, where the hang-up comes in
      // this case.
      TerminalType(door.line, "2\r");
      ASSERT_TRUE(TerminalWaitFor(door.line, "/QUIT or /Q\r\n[-Press ENTER or SPACE to continue-]"))
          << TerminalRecent(door.line);
    }
    CloseTerminal(door.line);
    EXPECT_TRUE(ClientWaitForAll(observer, {Prefix(nick) + " QUIT :\"Carrier lost\""})) << ClientRecent(observer);
    EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
    EXPECT_FALSE(FileExists(NodeInfoPath(home, node)));
    ++node;
  }
}

TEST_F(FaultTest, HangUpDuringTheIdentWaitEndsThroughTheWatchdog) {
  // Without port 113 the door's ident wait cannot be held open, so this test has no state to hang
  // up in.
  if (!identPossible) GTEST_SKIP() << "IDENT WAIT NOT CHECKED: port 113 cannot be bound here";
  ASSERT_TRUE(FakeListen(fake));
  DoorOptions options = Options(5);
  options.port = fake.port;
  Door& door = Start(options);
  // The scripted server asks no ident question: the door waits for one.
  ASSERT_TRUE(FakeAccept(fake)) << TerminalRecent(door.line);
  ASSERT_TRUE(TerminalWaitFor(door.line, "*** Connected to 127.0.0.1 [" + std::to_string(fake.port) + "]"))
      << TerminalRecent(door.line);
  CloseTerminal(door.line);
  // Exit status 13 here, not the 0 of the other hang-ups, is what ties this end to the watchdog.
  EXPECT_EQ(WaitDoorExit(door), 13) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 5)));
  // Nothing was registered for the caller who had gone.
  EXPECT_FALSE(FakeWaitFor(fake, "NICK", 1)) << Printable(fake.received);
}

// ---- The server fails -----------------------------------------------------------

TEST_F(FaultTest, ServerResetsTheConnection) {
  Door& door = StartOnFakeServer(6);
  // Output from here on is what the reset produced. It must report the end exactly once, with code
  // 10054.
  size_t from = door.line.output.size();
  FakeReset(fake);
  EXPECT_TRUE(TerminalWaitFor(door.line, kServerMsg + "*** Connection terminated [code 10054]." + kNormal))
      << TerminalRecent(door.line);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_EQ(CountOf(door.line.output, "Connection terminated", from), 1u) << Printable(door.line.output.substr(from));
  // No "Closing connection" appears, because the door did not close the link itself.
  EXPECT_EQ(door.line.output.find("Closing connection", from), std::string::npos);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 6)));
}

TEST_F(FaultTest, ServerSaysErrorAndCloses) {
  Door& door = StartOnFakeServer(7);
  size_t from = door.line.output.size();
  FakeSend(fake, "ERROR :Closing Link: John_Smith[localhost] (Killed by the test)\r\n");
  // The write side is half-closed after the ERROR line, so the door reads the line and then end of
  // stream, and reports code 10057.
  shutdown(fake.conn, SHUT_WR);
  EXPECT_TRUE(TerminalWaitFor(door.line, kServerMsg + "*** ERROR :Closing Link: John_Smith[localhost] (Killed by the test)"))
      << TerminalRecent(door.line);
  EXPECT_TRUE(TerminalWaitFor(door.line, kDoorMsg + "=> Type /QUIT or /Q to quit PALAVER (and return to BBS).\r\n"
                                                    "=> Type /SERVER to connect to another IRC server.\r\n"))
      << TerminalRecent(door.line);
  EXPECT_TRUE(TerminalWaitFor(door.line, kServerMsg + "*** Connection terminated [code 10057]." + kNormal))
      << TerminalRecent(door.line);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  // The ERROR and the closed stream together still give a single "Connection terminated".
  EXPECT_EQ(CountOf(door.line.output, "Connection terminated", from), 1u);
  EXPECT_EQ(door.line.output.find("Closing connection", from), std::string::npos);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 7)));
}

TEST_F(FaultTest, SilentServerLeavesTheSessionToTheCaller) {
  Door& door = StartOnFakeServer(8);
  // The server says nothing more and keeps the connection open. Nothing
  // blocks on it: the door goes on serving the caller.
  auto quietUntil = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < quietUntil) TerminalPump(door.line, 100);
  ASSERT_TRUE(DoorRunning(door));
  // /whoelse is answered from the node files, without the server, so a reply shows the door still
  // serves the caller.
  TerminalType(door.line, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(door.line, "=> There is nobody else using PALAVER from BBS now.\r\n"))
      << TerminalRecent(door.line);
  TerminalType(door.line, "still here\r");
  EXPECT_TRUE(TerminalWaitFor(door.line, "still here")) << TerminalRecent(door.line);
  TerminalType(door.line, "/quit\r");
  EXPECT_TRUE(FakeWaitFor(fake, "QUIT :")) << Printable(fake.received);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  // Unlike the server-side ends above, a /quit from the caller produces "Closing connection".
  EXPECT_NE(door.line.output.find("Closing connection"), std::string::npos);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 8)));
}

// ---- Signals ---------------------------------------------------------------------

TEST_F(FaultTest, TerminateAndHangUpSignalsRunTheExitHandlersAndRestoreTheTerminals) {
  IrcClient& observer = Observer();
  struct Case {
    int signal;
    // SIGTERM expects 128 + SIGTERM, 143 where SIGTERM is 15. SIGHUP expects 0, like a lost
    // carrier.
    int exitCode;        // SIGTERM ends like a kill, SIGHUP as a lost carrier
    const char* reason;  // in the QUIT the server relays; empty: any
  };
  int node = 9;
  // An empty reason leaves only " QUIT :" after the prefix, so any quit text matches.
  for (const Case& c : {Case{SIGTERM, 128 + SIGTERM, ""}, Case{SIGHUP, 0, "\"Carrier lost\""}}) {
    SCOPED_TRACE(strsignal(c.signal));
    // A fresh console per case, set cooked, so its restored modes can be compared with these.
    Terminal& console = NewConsole();
    termios consoleBefore = CookedModes(console.slave);
    ASSERT_EQ(tcsetattr(console.slave, TCSANOW, &consoleBefore), 0);
    DoorOptions options = Options(node);
    options.console = &console;
    const std::string nick = "Caller_" + std::to_string(node);
    options.callerName = "Caller " + std::to_string(node);
    termios lineBefore{};
    int slave = -1;
    Door& door = StartCooked(options, lineBefore, slave);
    AcceptNickname(door.line, nick);
    JoinTest(door.line, observer, nick);
    // The door runs with both terminals raw.
    termios now{};
    // While the door runs, both the caller's line and the console must have canonical mode and
    // echo off.
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(tcgetattr(console.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);

    kill(door.pid, c.signal);
    EXPECT_TRUE(ClientWaitForAll(observer, {Prefix(nick) + " QUIT :" + c.reason})) << ClientRecent(observer);
    EXPECT_EQ(WaitDoorExit(door), c.exitCode) << DoorStderr(door);
    EXPECT_FALSE(FileExists(NodeInfoPath(home, node)));
    // Read through the kept descriptor, because the door has exited and its own line descriptors
    // are gone.
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_TRUE(SameModes(now, lineBefore)) << "caller's line lflag " << std::hex << now.c_lflag << " was "
                                            << lineBefore.c_lflag;
    ASSERT_EQ(tcgetattr(console.slave, &now), 0);
    EXPECT_TRUE(SameModes(now, consoleBefore)) << "console lflag " << std::hex << now.c_lflag << " was "
                                               << consoleBefore.c_lflag;
    ++node;
  }
}

// ---- The home directory ------------------------------------------------------------

std::string NodeInfoBytes(const std::string& nick, const std::string& callerName, int node) {
  // Builds another node's registry record: an encoded session, then the encoded door data, then
  // four bytes of 0xff, in a zeroed buffer of exactly that total size.
  IrcSession other;
  other.nickname = nick.c_str();
  other.username = "fake";
  other.realname = (callerName + " (fake)").c_str();
  other.hostname = "bbs.example";
  other.server = "127.0.0.1";
  DoorData caller;
  caller.UserName = callerName.c_str();
  caller.UserNode = static_cast<uint8_t>(node);
  uint8_t bytes[kIrcSessionSize + kDoorDataSize + 4] = {};
  EncodeIrcSession(other, bytes);
  EncodeDoorData(caller, bytes + kIrcSessionSize);
  std::memset(bytes + kIrcSessionSize + kDoorDataSize, 0xff, 4);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

TEST_F(FaultTest, ReadOnlyHomeStillChats) {
  // Another node's caller, registered before the home became read-only.
  ASSERT_TRUE(WriteFile(NodeInfoPath(home, 20), NodeInfoBytes("Other_One", "Other One", 20)));
  const int node = 12;
  DoorOptions options = Options(node);
  // The drop file must also be written before the home becomes read-only.
  ASSERT_TRUE(WriteFile(home + "/DOOR.SYS", DoorSysText(options)));
  // Root writes through mode bits, so the home is made read-only with a
  // read-only bind mount in a private mount namespace of this test process.
  // Where that is not allowed, the node file's name is taken by a directory.
  bool mounted = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount(home.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) == 0;
  // If the read-only remount fails, the plain bind is taken down again and the directory fallback
  // is used.
  if (mounted && mount(nullptr, home.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    umount(home.c_str());
    mounted = false;
  }
  // Detaches the bind mount lazily at scope exit, even after a failed ASSERT. An empty dir means
  // there is nothing to undo.
  struct Unmount {
    std::string dir;
    ~Unmount() {
      if (!dir.empty()) umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount{mounted ? home : std::string()};
  if (!mounted) {
    std::cerr << "READ-ONLY HOME BY A DIRECTORY NAMED NODEINFO." << node << ": no bind mount here\n";
    // A directory with the node file's name, so the door cannot create its node file there.
    ASSERT_EQ(mkdir(NodeInfoPath(home, node).c_str(), 0755), 0);
  }
  IrcClient& observer = Observer();
  doors.emplace_back();
  Door& door = doors.back();
  door.home = home;
  ASSERT_TRUE(OpenTerminal(door.line));
  std::string error;
  // Started from the prepared arguments without a console.
  ASSERT_TRUE(StartDoorWithArgs(door, home, DoorArguments(door, options), nullptr, false, &error)) << error;
  AcceptNickname(door.line, "John_Smith");
  JoinTest(door.line, observer, "John_Smith");
  // Only under the mount does the path stay empty; in the fallback the directory stands there.
  if (mounted) {
    EXPECT_FALSE(FileExists(NodeInfoPath(home, node)));  // it could not be written
  }
  TerminalType(door.line, "hello from a read-only home\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :hello from a read-only home")) << ClientRecent(observer);
  ClientSend(observer, "PRIVMSG #test :heard you");
  EXPECT_TRUE(TerminalWaitFor(door.line, kNick + "<observer> " + kNormal + "heard you\r\n")) << TerminalRecent(door.line);
  TerminalType(door.line, "/whoelse\r");
  // Listing other nodes only reads the home, so it still works when the home is read-only.
  EXPECT_TRUE(TerminalWaitFor(door.line, "=> User " + kHighlight + "Other One" + kDoorMsg + " (node " + kHighlight +
                                             "20" + kDoorMsg + ") on IRC as " + kNick + "Other_One" + kDoorMsg +
                                             " (fake@bbs.example)\r\n" + kNormal))
      << TerminalRecent(door.line);
  TerminalType(door.line, "/quit\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("John_Smith") + " QUIT :"})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0);
  if (mounted) {
    EXPECT_FALSE(FileExists(NodeInfoPath(home, node)));
  }
}

// ---- The help file -------------------------------------------------------------------

TEST_F(FaultTest, MissingOrBinaryHelpFile) {
  IrcClient& observer = Observer();
  // A fixed seed, so the noise is the same on every run.
  std::mt19937 random(20240611);
  std::string binary;
  for (int i = 0; i < 6000; ++i) binary += static_cast<char>(random() & 0xff);
  // A section header placed in the middle of 6000 random bytes must still be found and offered.
  binary.insert(3000, "\r\n[BEG] Found in the noise\r\n");
  struct Case {
    const char* what;
    bool present;
    std::string expected;  // after "/help"
  };
  int node = 13;
  for (const Case& c : {Case{"missing", false, kDoorMsg + "=> Sorry, help system is not available.\r\n" + kNormal},
                        Case{"binary", true, " Found in the noise\r\n"}}) {
    SCOPED_TRACE(c.what);
    if (c.present) {
      ASSERT_TRUE(WriteFile(home + "/PALAVER.HLP", binary));
    } else {
      // The result is not checked, because on the first case the file may not exist.
      unlink((home + "/PALAVER.HLP").c_str());
    }
    const std::string nick = "Caller_" + std::to_string(node);
    DoorOptions options = Options(node);
    options.callerName = "Caller " + std::to_string(node);
    Door& door = Start(options);
    AcceptNickname(door.line, nick);
    JoinTest(door.line, observer, nick);
    TerminalType(door.line, "/help\r");
    EXPECT_TRUE(TerminalWaitFor(door.line, c.expected)) << TerminalRecent(door.line);
    if (c.present) {
      EXPECT_TRUE(TerminalWaitFor(door.line, "=> Enter paragraph number [ENTER=Exit]: ")) << TerminalRecent(door.line);
      TerminalType(door.line, "\r");
    }
    // Back at the chat, still on the server.
    TerminalType(door.line, "after the help\r");
    EXPECT_TRUE(ClientWaitFor(observer, Prefix(nick) + " PRIVMSG #test :after the help")) << ClientRecent(observer);
    TerminalType(door.line, "/quit\r");
    // After the help, in either case, chat and /quit still work and the session ends normally.
    EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
    EXPECT_FALSE(FileExists(NodeInfoPath(home, node)));
    ++node;
  }
}

// ---- The node registry under change ------------------------------------------------------

TEST_F(FaultTest, WhoElseWhileAnotherNodeFileIsRewritten) {
  DoorOptions optionsA = Options(15);
  optionsA.callerName = "Ann Lee";
  optionsA.extra = {"-rAnn Lee", "-hbbs.example"};
  Door& a = Start(optionsA);
  AcceptNickname(a.line, "Ann_Lee");
  DoorOptions optionsB = Options(16);
  optionsB.callerName = "Bob Stone";
  optionsB.extra = {"-rBob Stone", "-hbbs.example"};
  // A holds the ident port, so B may wait for the server's ident time-out;
  // B's node file is written with its first NICK, which is all this needs.
  Door& b = Start(optionsB);
  ASSERT_TRUE(TerminalWaitFor(b.line, "]: ")) << TerminalRecent(b.line);
  TerminalType(b.line, "\r");
  // Waits up to 250 pumps of 20 ms, about 5 seconds, for B's node file.
  for (int i = 0; i < 250 && !FileExists(NodeInfoPath(home, 16)); ++i) TerminalPump(b.line, 20);
  ASSERT_TRUE(FileExists(NodeInfoPath(home, 16)));

  // A third node's file, truncated and rewritten the way a session rewrites
  // it (truncate, then write), in pieces so that readers meet it short.
  const std::string full = NodeInfoBytes("Carl_Fake", "Carl Fake", 17);
  const std::string path = NodeInfoPath(home, 17);
  std::atomic<bool> stop{false};
  std::atomic<int> rewrites{0};
  std::thread writer([&] {
    for (int i = 0; i < 200000 && !stop; ++i) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      // The split point moves 37 bytes per pass, wrapping at the record size, so readers meet the
      // file cut at many places. On every third pass it is then cut to `i % 300` bytes, and stays
      // short until the next rewrite.
      size_t cut = static_cast<size_t>(i * 37) % full.size();
      // The write results are deliberately ignored; a failed open just skips that pass.
      ssize_t ignored = write(fd, full.data(), cut);
      sched_yield();
      ignored = write(fd, full.data() + cut, full.size() - cut);
      close(fd);
      ++rewrites;
      if (i % 3 == 0) ignored = truncate(path.c_str(), static_cast<off_t>(i % 300));
      (void)ignored;
    }
  });

  const std::string bob = "=> User " + kHighlight + "Bob Stone" + kDoorMsg + " (node " + kHighlight + "16" + kDoorMsg +
                          ") on IRC as " + kNick + "Bob_Stone" + kDoorMsg + " (IRCUSER@bbs.example)\r\n";
  const std::string carlStart = "=> User " + kHighlight + "Carl Fake";
  const std::string carl = carlStart + kDoorMsg + " (node " + kHighlight + "17" + kDoorMsg + ") on IRC as " + kNick +
                           "Carl_Fake" + kDoorMsg + " (fake@bbs.example)\r\n";
  size_t from = a.line.output.size();
  const int listings = 25;
  for (int i = 0; i < listings; ++i) {
    // Each listing meets the file in a later state of its rewriting.
    int seen = rewrites.load();
    auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
    while (rewrites.load() < seen + 20 && Clock::now() < deadline) TerminalPump(a.line, 1);
    TerminalType(a.line, "/whoelse\r");
    // B's file is never rewritten, so every one of the 25 listings must show B.
    ASSERT_TRUE(TerminalWaitFor(a.line, bob)) << "listing " << i << " " << TerminalRecent(a.line);
  }
  // The last listing has ended: a command after it is answered.
  TerminalType(a.line, "/timeleft\r");
  EXPECT_TRUE(TerminalWaitFor(a.line, " left for this IRC session.")) << TerminalRecent(a.line);
  stop = true;
  writer.join();
  EXPECT_GT(rewrites.load(), 0);
  std::string listed = a.line.output.substr(from);
  // Exactly one B line per listing: no listing was lost or repeated.
  EXPECT_EQ(CountOf(listed, bob), static_cast<size_t>(listings));
  // A listed third caller is listed whole; a short file is passed over.
  EXPECT_EQ(CountOf(listed, carlStart), CountOf(listed, carl)) << Printable(listed);
  std::cerr << "third node listed in " << CountOf(listed, carl) << " of " << listings << " listings, "
            << rewrites.load() << " rewrites\n";

  // Whole again, it is listed.
  ASSERT_TRUE(WriteFile(path, full));
  TerminalType(a.line, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(a.line, carl)) << TerminalRecent(a.line);
  // Removed by the test, because no door owns node 17.
  unlink(path.c_str());
  TerminalType(b.line, "/quit\r");
  TerminalType(a.line, "/quit\r");
  EXPECT_EQ(WaitDoorExit(b), 0) << DoorStderr(b);
  EXPECT_EQ(WaitDoorExit(a), 0) << DoorStderr(a);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 15)));
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 16)));
}

// ---- Flood from other users ----------------------------------------------------------------

TEST_F(FaultTest, CtcpFloodIsShownButAnsweredWithinTheReplyBudget) {
  // The observer joins under the nickname "flooder", so the door shows the queries as coming from
  // it.
  IrcClient& flooder = Observer("flooder");
  Door& door = Start(Options(18));
  AcceptNickname(door.line, "John_Smith");
  JoinTest(door.line, flooder, "John_Smith");
  const std::string shown = kServerMsg + "-> " + kNick + "*flooder* " + kHighlight + "CTCP-REQ: VERSION \r\n";
  size_t from = door.line.output.size();
  const int queries = 200;
  // 200 queries in about a second, in bursts of 20.
  for (int burst = 0; burst < queries / 20; ++burst) {
    for (int i = 0; i < 20; ++i) ClientSend(flooder, "PRIVMSG John_Smith :\x01VERSION\x01");
    TerminalPump(door.line, 100);
  }
  // Every query must be shown to the caller, 200 times after `from`, within 20 seconds.
  EXPECT_TRUE(TerminalWaitForCount(door.line, shown, queries, from, 20))
      << CountOf(door.line.output, shown, from) << " shown; " << TerminalRecent(door.line);

  // Still connected: a message after the flood reaches the caller, and the
  // caller's answer comes after every reply the door sent.
  ClientSend(flooder, "PRIVMSG John_Smith :still there?");
  EXPECT_TRUE(TerminalWaitFor(door.line, kNick + "*flooder* " + kHighlight + "still there?\r\n"))
      << TerminalRecent(door.line);
  // The answer is sent after all the door's CTCP replies, so once it arrives the flooder's history
  // already holds every reply.
  TerminalType(door.line, "/msg flooder yes\r");
  EXPECT_TRUE(ClientWaitFor(flooder, Prefix("John_Smith") + " PRIVMSG flooder :yes")) << ClientRecent(flooder);
  size_t replies = 0;
  for (const std::string& line : flooder.history) {
    if (line.find(" NOTICE flooder :\x01VERSION ") != std::string::npos) ++replies;
    // No QUIT from anyone may appear: the flood must not end the door's session.
    EXPECT_EQ(line.find("QUIT"), std::string::npos) << line;
  }
  // At least one query is answered, but no more than 8 of the 200.
  EXPECT_GE(replies, 1u);
  EXPECT_LE(replies, 8u);
  std::cerr << queries << " queries shown, " << replies << " answered\n";
  TerminalType(door.line, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 18)));
}

}  // namespace
}  // namespace e2e
