// Failed start-ups with their exit codes and messages, and the sysop's local session.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

// Fixture for starts that end early with an exit code and a message, and for the usage screen.
// Each test gets its own home from MakeHome, one Door and one console terminal. It has no IRC
// server of its own: tests that must show no connection is made bring a Listener or a port that
// nobody listens on.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = MakeHome();
    // An empty path means no home could be made, so the test stops before any door is started into
    // it.
    ASSERT_FALSE(home.empty());
  }
  void TearDown() override {
    // The door is killed before its console is closed and its home removed, so nothing is still
    // running against either.
    KillDoor(door);
    CloseTerminal(console);
    // On failure the home is kept and the door's stderr is printed so the run can be examined;
    // only a passing test removes the tree.
    if (HasFailure()) {
      std::cerr << "kept for inspection: " << home << "\ndoor stderr: " << DoorStderr(door) << "\n";
    } else {
      RemoveTree(home);
    }
  }

  // A door on a caller's line handed over as descriptor 5.
  void StartOnLine(const std::vector<std::string>& args, Terminal* withConsole = nullptr) {
    // The caller's line is opened before the start because the `true` passed to StartDoorWithArgs
    // hands that line to the door. An ASSERT in this void helper returns only from the helper, so
    // the calling test goes on with the failure recorded.
    ASSERT_TRUE(OpenTerminal(door.line));
    std::string error;
    ASSERT_TRUE(StartDoorWithArgs(door, home, args, withConsole, true, &error)) << error;
  }

  std::string home;
  Door door;
  // Opened only by tests that pass it as the door's local console, where messages go before there
  // is a caller to show them to.
  Terminal console;
};

TEST_F(StartupTest, NoArgumentsShowsTheUsageScreenAndExits1) {
  std::string error;
  // Started with no arguments and no caller's line: the door prints its usage screen to stdout,
  // captured in the home, and exits 1.
  ASSERT_TRUE(StartDoorWithArgs(door, home, {}, nullptr, false, &error)) << error;
  EXPECT_EQ(WaitDoorExit(door), 1);
  std::string out;
  ASSERT_TRUE(ReadFile(home + "/stdout.txt", out));
  std::string plain;
  // Carriage returns are dropped so the expected text can use plain `\n`; for example "usage:\r\n"
  // compares as "usage:\n".
  for (char c : out) {
    if (c != '\r') plain += c;
  }
  const std::string usage =
      "usage:\n"
      "palaver [{-p<handle> -d<dpath>} | {-l}] [-h<hostname> -n<nickname>\n"
      "        -u<username> -r<realname> -s<server> -$<port> -t<time> -k<node>]\n"
      "        [switches]\n"
      "\n"
      "where:\n"
      "handle   - OS/2 opened (\"hot\") com port handle or serial device name\n"
      "dpath    - Full path to BBS drop file (including filename)\n"
      "server   - IRC server name or IP address\n"
      "port     - IRC server port (6667 if not specified)\n"
      "hostname - Local hostname (taken from TCP/IP config if not specified)\n"
      "nickname - User nickname (often user alias on BBS)\n"
      "username - User short name (often user alias on BBS)\n"
      "realname - User real name (often user real name on BBS)\n"
      "time     - Time allowed for the session (in seconds)\n"
      "node     - Active BBS node number (required if not doorsys)\n"
      "\n"
      "\n"
      "examples:\n"
      "palaver ";
  // Only the screen up to the start of the examples is compared, so the example lines may change
  // freely. A shorter output makes substr return all of it, and the comparison fails.
  EXPECT_EQ(plain.substr(0, usage.size()), usage) << Printable(out);
  // No node file for node 0 means no session was registered before the door exited.
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 0)));
}

TEST_F(StartupTest, UnreadableDropFileExits2) {
  ASSERT_TRUE(OpenTerminal(console));
  // The directory in this path is never created, so reading the drop file fails, which gives exit
  // code 2.
  std::string path = home + "/MISSING/DOOR.SYS";
  StartOnLine({"-p5", "-d" + path, "-s127.0.0.1"}, &console);
  EXPECT_EQ(WaitDoorExit(door), 2);
  // No drop file, no caller yet: the message goes to the local console.
  EXPECT_TRUE(TerminalWaitForText(console, "Unable to read BBS drop file: " + path, 2)) << ScreenDump(console.screen);
}

TEST_F(StartupTest, DorinfoWithoutNodeOnALineExits3AfterAKey) {
  // A DORINFO-style drop file, with no `-k` on the command line below, so the door has no node
  // number.
  ASSERT_TRUE(WriteFile(home + "/DORINFO1.DEF",
                        "PALAVER BBS\r\nSYSOP\r\nONE\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\n"
                        "SPRINGFIELD\r\n1\r\n100\r\n30\r\n-1\r\n"));
  StartOnLine({"-p5", "-d" + home + "/DORINFO1.DEF", "-s127.0.0.1"});
  EXPECT_TRUE(TerminalWaitFor(door.line, "Node number must be specified on command line if you are using\r\n"))
      << TerminalRecent(door.line);
  EXPECT_TRUE(TerminalWaitFor(door.line, "DORINFO?.DEF-style door drop-file. Note: Node 0 is always local\r\n"))
      << TerminalRecent(door.line);
  EXPECT_TRUE(TerminalWaitFor(door.line, "node.\r\n")) << TerminalRecent(door.line);
  // A one-second bound returning -1 means the door was still running after the message, blocked on
  // its key prompt.
  EXPECT_EQ(WaitDoorExit(door, 1), -1) << "the door must wait for a key";
  // The bounded wait above killed it; start again and answer with a key.
  door = Door{};
  StartOnLine({"-p5", "-d" + home + "/DORINFO1.DEF", "-s127.0.0.1"});
  ASSERT_TRUE(TerminalWaitFor(door.line, "node.\r\n")) << TerminalRecent(door.line);
  TerminalType(door.line, "x");
  EXPECT_EQ(WaitDoorExit(door), 3);
}

TEST_F(StartupTest, StaleNodeFileExits5AfterAKey) {
  // A 311-byte node file. Byte 0 holds 5 and is followed by the five letters "Ghost"; byte 301
  // holds node 1.
  std::string stale(311, '\0');
  stale[0] = 5;
  stale.replace(1, 5, "Ghost");
  stale[301] = 1;  // the node number inside the file is what counts
  // The file is named for node 9 but records node 1. The door must report node 1 as busy, which
  // shows it goes by the content and not by the file's name.
  ASSERT_TRUE(WriteFile(home + "/NODEINFO.9", stale));
  DoorOptions options;
  options.node = 1;
  options.portByName = false;
  ASSERT_TRUE(OpenTerminal(door.line));
  WriteFile(home + "/DOOR.SYS", DoorSysText(options));
  std::string error;
  ASSERT_TRUE(StartDoorWithArgs(door, home, {"-p5", "-d" + home + "/DOOR.SYS", "-s127.0.0.1"}, nullptr, true, &error));
  const std::string lines[] = {
      "There is someone else using PALAVER at node 1 at the moment. If this\r\n",
      "is not true, you have probably had a system crash during the IRC\r\n",
      "session, and old node information file still exists in the PALAVER\r\n",
      "home directory.\r\n",
      "\r\n",
      "If this is your case, please manually delete NODEINFO.* files from\r\n",
      "the PALAVER home directory. There is a good practice to insert\r\n",
      "\"erase " + home + "/nodeinfo.*\" command in your system startup\r\n",
      "file.\r\n",
  };
  for (const std::string& line : lines) EXPECT_TRUE(TerminalWaitFor(door.line, line)) << TerminalRecent(door.line);
  TerminalType(door.line, "x");
  EXPECT_EQ(WaitDoorExit(door), 5);
  // Exit 5 leaves the stale file in place and creates no file for node 1.
  EXPECT_TRUE(FileExists(home + "/NODEINFO.9"));
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

TEST_F(StartupTest, SerialDeviceThatCannotBeOpenedExits6) {
  ASSERT_TRUE(OpenTerminal(console));
  std::string error;
  // No drop file and no inherited line: only the device named by `-p`, which does not exist, so
  // opening it fails with exit 6.
  ASSERT_TRUE(StartDoorWithArgs(door, home, {"-p/dev/nonexistent", "-s127.0.0.1"}, &console, false, &error));
  EXPECT_EQ(WaitDoorExit(door), 6);
  // The expected text has the device name in capitals, as the door prints it.
  EXPECT_TRUE(TerminalWaitForText(console, "Unable to open /DEV/NONEXISTENT port in shared mode", 2))
      << ScreenDump(console.screen);
}

// A listening socket standing in for the IRC server, to see that no
// connection is made.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    // Non-blocking, so accepted() returns at once when no connection is waiting instead of
    // blocking the test.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // reads back the port it chose.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  bool accepted() const {
    // Takes at most one waiting connection and closes it; the result only tells whether the door
    // connected at all.
    int c = accept(fd, nullptr, nullptr);
    if (c >= 0) close(c);
    return c >= 0;
  }
  ~Listener() { close(fd); }
};

bool AnyNodeInfo(const std::string& home) {
  // A prefix test: rfind at position 0 matches names that begin with "NODEINFO", so lower-case
  // names are not counted. directory_iterator throws if the home directory is missing.
  for (const auto& entry : std::filesystem::directory_iterator(home))
    if (entry.path().filename().string().rfind("NODEINFO", 0) == 0) return true;
  return false;
}

TEST_F(StartupTest, UnusableDropFilesExit2BeforeAnyConnection) {
  const std::string unknown = "Unknown BBS drop file (use DOOR.SYS, DOOR32.SYS or DORINFOn.DEF): ";
  const std::string noLine = "No caller's line for the remote caller in BBS drop file: ";
  DoorOptions options;
  const std::string door32NoHandle = "2\r\n\r\n38400\r\nBBS\r\n1\r\nJohn Smith\r\njohn\r\n10\r\n30\r\n1\r\n1\r\n";
  const std::string dorInfo =
      "BBS\r\nSYSOP\r\nONE\r\nCOM2\r\n38400 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\nSPRINGFIELD\r\n1\r\n100\r\n30\r\n";
  // file is the drop file's name, text its content, withLine whether a caller's line is handed
  // over with `-p5`, and message the expected text before the path.
  struct Case {
    std::string file, text;
    bool withLine;
    std::string message;
  } cases[] = {
      {"CHAIN.TXT", DoorSysText(options), true, unknown},        // named for another kind: told on the line too
      {"door.sys.bak", DoorSysText(options), false, unknown},
      {"DOOR.SYS", DoorSysText(options), false, noLine},         // COM1:, and no -p
      {"DORINFO1.DEF", dorInfo, false, noLine},                  // COM2, and no -p
      {"door32.sys", door32NoHandle, false, noLine},             // telnet, no handle on line 2
      {"DOOR32.SYS", "1\r\n", false, noLine},                    // serial, no line 2 at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new listener for each case, so a connection left by an earlier case cannot count against
    // this one.
    Listener server;
    ASSERT_GT(server.port, 0);
    std::string path = home + "/" + c.file;
    ASSERT_TRUE(WriteFile(path, c.text));
    // Removed so that the stderr check below sees only this case's output.
    std::remove((home + "/stderr.txt").c_str());
    door = Door{};
    // `-k1` supplies a node, so a missing node number is not what stops the door; only the drop
    // file can be the cause.
    std::vector<std::string> args = {"-d" + path, "-s127.0.0.1", "-$" + std::to_string(server.port), "-k1"};
    if (c.withLine) {
      // `-p5` is put first; StartOnLine opens the line that descriptor 5 refers to.
      args.insert(args.begin(), "-p5");
      StartOnLine(args);
    } else {
      std::string error;
      ASSERT_TRUE(StartDoorWithArgs(door, home, args, nullptr, false, &error)) << error;
    }
    EXPECT_EQ(WaitDoorExit(door), 2);
    // Exact equality: the message, the path and one newline, with nothing else on stderr.
    EXPECT_EQ(DoorStderr(door), c.message + path + "\n");
    if (c.withLine) {
      EXPECT_TRUE(TerminalWaitFor(door.line, c.message + path + "\r\n", 2)) << TerminalRecent(door.line);
      // Closed so that the next case opens a line of its own.
      CloseTerminal(door.line);
    }
    EXPECT_FALSE(server.accepted()) << "no connection before the drop file is known to be usable";
    EXPECT_FALSE(AnyNodeInfo(home));
    // Removed so the home holds no drop file from this case when the next case starts.
    std::remove(path.c_str());
  }

  // A line with no drop file at all is no session on the console either.
  Listener server;
  std::remove((home + "/stderr.txt").c_str());
  door = Door{};
  // A caller's line with no `-d` at all: also exit 2, with the message both on stderr and on the
  // line.
  StartOnLine({"-p5", "-s127.0.0.1", "-$" + std::to_string(server.port), "-k1"});
  EXPECT_EQ(WaitDoorExit(door), 2);
  EXPECT_EQ(DoorStderr(door), "No BBS drop file (-d) for the caller's line\n");
  EXPECT_TRUE(TerminalWaitFor(door.line, "No BBS drop file (-d) for the caller's line\r\n", 2)) << TerminalRecent(door.line);
  EXPECT_FALSE(server.accepted());
  EXPECT_FALSE(AnyNodeInfo(home));
}

TEST_F(StartupTest, ServerNameThatCannotBeResolvedExits12) {
  DoorOptions options;
  WriteFile(home + "/DOOR.SYS", DoorSysText(options));
  // The name is in a domain reserved so that it never resolves. The 30-second bound below allows
  // for the resolver's time-out before exit 12.
  StartOnLine({"-p5", "-d" + home + "/DOOR.SYS", "-snonexistent.invalid"});
  EXPECT_TRUE(TerminalWaitFor(door.line, kServerMsg + "*** " + kError + "Unable to resolve server name: `nonexistent.invalid'." +
                                             kNormal, 30))
      << TerminalRecent(door.line);
  EXPECT_EQ(WaitDoorExit(door), 12);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

TEST_F(StartupTest, RefusedConnectionExits13) {
  DoorOptions options;
  WriteFile(home + "/DOOR.SYS", DoorSysText(options));
  // FreePort gives a port nobody listens on, so the connect is refused, which gives exit 13.
  int port = FreePort();
  StartOnLine({"-p5", "-d" + home + "/DOOR.SYS", "-s127.0.0.1", "-$" + std::to_string(port)});
  EXPECT_TRUE(TerminalWaitFor(door.line, "\r\n" + kServerMsg + "*** " + kError + "Unable to connect to the IRC server.\r\n" +
                                             kNormal + "ERROR 10061: Connection refused." + kNormal + kCrLf))
      << TerminalRecent(door.line);
  EXPECT_EQ(WaitDoorExit(door), 13);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

// The sysop's own session: the console is the caller's screen and keyboard.
TEST_F(SessionTest, LocalSessionOnTheConsole) {
  IrcClient& observer = Observer();
  Terminal& console = NewConsole();
  // Node 0 is the local node, as the DORINFO message above states; the console serves as both
  // screen and keyboard.
  DoorOptions options = Options(0);
  options.local = true;
  options.console = &console;
  Door& door = Start(options);
  EXPECT_TRUE(TerminalWaitForText(console, "Palaver/2 1.43")) << ScreenDump(console.screen);
  ASSERT_TRUE(TerminalWaitForText(console, "=> Nickname to use [IRCUSER0]: ")) << ScreenDump(console.screen);
  TerminalType(console, "\r");
  ASSERT_TRUE(TerminalWaitForText(console, "=> Type /QUIT to quit IRC immediately.")) << ScreenDump(console.screen);
  // The node file exists while the session runs and is removed once it ends, as the final check
  // shows.
  EXPECT_TRUE(FileExists(NodeInfoPath(home, 0)));
  TerminalType(console, "/join #test\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {":IRCUSER0!", " JOIN ", "#test"})) << ClientRecent(observer);
  EXPECT_TRUE(TerminalWaitForText(console, "*** You are now talking on channel #test")) << ScreenDump(console.screen);
  ClientSend(observer, "PRIVMSG #test :hello sysop");
  EXPECT_TRUE(TerminalWaitForText(console, "<observer> hello sysop")) << ScreenDump(console.screen);
  TerminalType(console, "/timeleft\r");
  EXPECT_TRUE(TerminalWaitForText(console, "=> Your session time is not limited.")) << ScreenDump(console.screen);
  // A CTCP query: the \x01 bytes delimit it, and the door answers with a NOTICE.
  ClientSend(observer, "PRIVMSG IRCUSER0 :\x01TIMELEFT\x01");
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :\x01TIMELEFT User's IRC time is not limited.\x01"))
      << ClientRecent(observer);
  // A local session has no caller record from a BBS: USERINFO leaves out the BBS line.
  ClientSend(observer, "PRIVMSG IRCUSER0 :\x01USERINFO\x01");
  EXPECT_TRUE(ClientWaitFor(observer, "\x01USERINFO IRCUSER0 on IRC via 127.0.0.1\x01")) << ClientRecent(observer);
  std::string next;
  // The second USERINFO notice, carrying the version line, follows the first one.
  EXPECT_TRUE(ClientWaitFor(observer, " NOTICE observer :", &next)) << ClientRecent(observer);
  EXPECT_NE(next.find("\x01USERINFO IRCUSER0 using PALAVER/2 v1.43"), std::string::npos) << Printable(next);
  TerminalType(console, "/quit\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {":IRCUSER0!", " QUIT :\"Leaving\""})) << ClientRecent(observer);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 0)));
}

}  // namespace
}  // namespace e2e
