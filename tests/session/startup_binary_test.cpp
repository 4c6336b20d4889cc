// The built program from outside: the usage screen, the start-up refusals
// with their exit codes, and a whole start-up against a fake IRC server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/output.h"
#include "session/config.h"
#include "session_test_util.h"

namespace {

namespace fs = std::filesystem;

// The usage screen as written to standard output, byte for byte, with plain "\n" line ends.
const char kExpectedUsage[] =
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
    "palaver -l -usysop -nSysop -sirc.example.net $6666\n"
    "palaver -p%1 -dc:\\bbsnode%2\\door.sys -r\"%3 %4\" -sirc.example.net\n"
    "palaver -p%1 -dc:\\max\\dorinfo1.def -t%2 -sirc.example.net -o-\n";

// Reads what arrives on fd until `needle` has been seen or the time is up.
std::string ReadUntil(int fd, const std::string& needle, std::string& seen, int timeoutMs = 30000) {
  // A steady clock keeps the deadline fixed if the wall clock is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  // `seen` keeps earlier bytes, so calls can be chained over one stream; the loop ends on the
  // needle, the deadline, a poll time-out, end of file or an error.
  while (seen.find(needle) == std::string::npos) {
    // What is left is recomputed on each pass, so the whole call waits at most timeoutMs.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// One run of the program: standard input and output are pipes, and the
// caller's line, when given, is descriptor 3.
struct Palaver {
  pid_t pid = -1;
  int input = -1;   // writes to its standard input
  int output = -1;  // reads its standard output

  Palaver(const std::string& binary, const std::vector<std::string>& args, int callerLine = -1,
          const std::string& directory = ".") {
    int in[2], out[2];
    // If a pipe cannot be made, no child is started and pid, input and output stay -1.
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The caller's line becomes descriptor 3, which the tests name with "-p3".
      if (callerLine >= 0) dup2(callerLine, 3);
      // The child then holds nothing of the test's but descriptors 0 to 3; a leftover write end of
      // the output pipe, for one, would keep end of file from ever arriving.
      for (int fd = callerLine >= 0 ? 4 : 3; fd < 256; ++fd) close(fd);
      // 99 and 98 mark a failed chdir or execv, distinct from the program's own codes.
      if (chdir(directory.c_str()) != 0) _exit(99);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(98);
    }
    // The parent closes the child's ends, so reading output sees end of file once the child has
    // exited.
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
  }
  ~Palaver() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
    if (output >= 0) close(output);
  }
  void type(const std::string& keys) const { (void)!write(input, keys.data(), keys.size()); }
  // The exit code, or -1 when it has not ended within the time.
  int wait(int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        // A child ended by a signal is reported as 128 plus the signal number.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      // Polling no descriptors serves as a 10 ms sleep between waitpid checks.
      pollfd none{-1, 0, 0};
      poll(&none, 0, 10);  // the child's end cannot be waited for with poll
    }
  }
  std::string allOutput() {
    std::string seen;
    // The needle is a NUL byte, so this reads until the output closes or 5 seconds pass.
    return ReadUntil(output, std::string(1, '\0'), seen, 5000);
  }
};

// A home directory holding a copy of the program, which takes it for its home.
class ProgramTest : public ::testing::Test {
 protected:
  TempHome home;
  std::string binary;
  std::string homeDir;  // as the program sees it, through its resolved path

  void SetUp() override {
    ResetSessionState();  // for the colour sequences the test expects
    binary = home.path("palaver");
    // The program takes its home from where its binary lies, so a copy in the temporary home makes
    // that directory its home.
    fs::copy_file(PALAVER_BINARY, binary);
    // canonical resolves any links in the temporary path, matching the home the program prints in
    // its messages.
    homeDir = fs::canonical(home.dir).string() + "/";
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(home.path(name), std::ios::binary) << text;
  }
  // A DOOR.SYS for a caller on COM1 at the given node with the given minutes.
  void WriteDoorSys(int node, int minutes) {
    std::string lines[21] = {"COM1:", "38400", "", std::to_string(node), "", "", "", "", "", "Ann Lee", "Town",
                             "", "", "", "10", "", "", "", std::to_string(minutes), "GR", "24"};
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFile("DOOR.SYS", text);
  }
  void WriteStaleNodeFile(const std::string& name, uint8_t storedNode) {
    std::string bytes(311, '\0');
    // Only the node byte at offset 301 is set; that byte is all the start-up check compares.
    bytes[301] = static_cast<char>(storedNode);
    WriteFile(name, bytes);
  }
  static std::string C(ColourSlot slot) { return Colour(slot).str(); }
  static std::string Banner() {
    // The banner is the first thing the caller is shown, so refusals are checked right after it.
    return C(kColourNormal) + "Palaver/2 1.43\r\nIRC BBS Door for OS/2\r\n\r\n\r\n";
  }
};

// A port on this machine where nothing listens.
uint16_t ClosedPort() {
  // Binding port 0 lets the kernel pick an unused port, which is then closed, so a connection to
  // it is expected to be refused.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(Usage, NoArgumentsShowTheUsageScreenAndExit1) {
  Palaver p(PALAVER_BINARY, {});
  std::string out = p.allOutput();
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(out, kExpectedUsage);
}

TEST_F(ProgramTest, AnyArgumentSuppressesTheUsageScreen) {
  Palaver p(binary, {"-zzz", "-pCOM1"}, -1, home.dir);
  std::string out = p.allOutput();
  // The unknown switch is passed over without the usage screen; code 6 follows from COM1 failing
  // to open.
  EXPECT_EQ(p.wait(), 6);  // the unknown switch is ignored; COM1 cannot be opened
  EXPECT_EQ(out.find("usage:"), std::string::npos);
}

TEST_F(ProgramTest, NodeZeroWithACallerOnALineEndsWithCode3) {
  WriteFile("DORINFO1.DEF", "BBS\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD\r\n0\r\nANN\r\nLEE\r\nTOWN\r\n1\r\n10\r\n30\r\n");
  SocketPair caller;
  // The key is sent before the program starts; the refusal reads it before exiting.
  caller.send("x");  // the key that the refusal waits for
  Palaver p(binary, {"-p3", "-d" + home.path("DORINFO1.DEF")}, caller.near);
  EXPECT_EQ(p.wait(), 3);
  std::string shown = caller.take();
  std::string refusal = C(kColourErrorMessage) +
                        "Node number must be specified on command line if you are using\r\n"
                        "DORINFO?.DEF-style door drop-file. Note: Node 0 is always local\r\n"
                        "node.\r\n";
  // Only the prefix is compared, since more output may follow the refusal.
  EXPECT_EQ(shown.substr(0, Banner().size() + refusal.size()), Banner() + refusal);
}

TEST_F(ProgramTest, NodeInUseEndsWithCode5AndTellsHowToCleanUp) {
  // The stored node 4 matches the DOOR.SYS node, so start-up is refused with code 5.
  WriteStaleNodeFile("NODEINFO.7", 4);  // the stored node counts, not the name
  WriteDoorSys(4, 10);
  SocketPair caller;
  caller.send("x");
  Palaver p(binary, {"-p3", "-d" + home.path("DOOR.SYS")}, caller.near);
  EXPECT_EQ(p.wait(), 5);
  std::string refusal = C(kColourErrorMessage) +
                        "There is someone else using PALAVER at node 4 at the moment. If this\r\n"
                        "is not true, you have probably had a system crash during the IRC\r\n"
                        "session, and old node information file still exists in the PALAVER\r\n"
                        "home directory.\r\n"
                        "\r\n"
                        "If this is your case, please manually delete NODEINFO.* files from\r\n"
                        "the PALAVER home directory. There is a good practice to insert\r\n"
                        "\"erase " + homeDir + "nodeinfo.*\" command in your system startup\r\n"
                        "file.\r\n";
  std::string shown = caller.take();
  EXPECT_EQ(shown.substr(0, Banner().size() + refusal.size()), Banner() + refusal);
  EXPECT_TRUE(fs::exists(home.path("NODEINFO.7")));  // left for the operator
}

TEST_F(ProgramTest, AStaleLocalNodeFileRefusesALocalSession) {
  WriteStaleNodeFile("NODEINFO.0", 0);
  // Without -p the session is local, and the refusal's key is typed on standard input.
  Palaver p(binary, {"-sirc.example.net"}, -1, home.dir);
  p.type("x");
  EXPECT_EQ(p.wait(), 5);
}

TEST_F(ProgramTest, AnotherNodesFileDoesNotRefuseAndAFailedConnectEndsWithCode13) {
  // The stored node 4 differs from this session's node 7, so start-up goes on to the connect,
  // which fails with code 13.
  WriteStaleNodeFile("NODEINFO.7", 4);
  WriteDoorSys(7, 10);
  SocketPair caller;
  Palaver p(binary, {"-p3", "-d" + home.path("DOOR.SYS"), "-s127.0.0.1", "-$" + std::to_string(ClosedPort())},
            caller.near);
  EXPECT_EQ(p.wait(), 13);
  std::string shown = caller.take();
  EXPECT_EQ(shown.find("someone else"), std::string::npos);
  EXPECT_NE(shown.find("Unable to connect to the IRC server."), std::string::npos);
  EXPECT_NE(shown.find("ERROR 10061: Connection refused."), std::string::npos);
  // Passes when NODEINFO.7 is gone or is exactly 311 bytes long.
  EXPECT_FALSE(fs::exists(home.path("NODEINFO.7")) && fs::file_size(home.path("NODEINFO.7")) != 311);
}

TEST_F(ProgramTest, AServerNameThatCannotBeResolvedEndsWithCode12) {
  WriteDoorSys(3, 10);
  SocketPair caller;
  Palaver p(binary, {"-p3", "-d" + home.path("DOOR.SYS"), "-sno-such-host.invalid"}, caller.near);
  EXPECT_EQ(p.wait(), 12);
  std::string shown = caller.take();
  EXPECT_NE(shown.find("Unable to resolve server name: `no-such-host.invalid'."), std::string::npos) << shown;
  // A server name that cannot be resolved ends start-up with code 12, and no node file is left
  // behind.
  EXPECT_FALSE(fs::exists(home.path("NODEINFO.3")));
}

TEST_F(ProgramTest, IdentityDefaultsWhenTheCommandLineGivesNone) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  char host[65] = {};
  // The host name the program is expected to put in the USER line when -h is not given.
  gethostname(host, sizeof host - 1);

  WriteDoorSys(6, 1);
  std::string doorSys;
  {
    std::ifstream in(home.path("DOOR.SYS"), std::ios::binary);
    doorSys.assign(std::istreambuf_iterator<char>(in), {});
  }
  // With none of -n, -u, -h or -r given, the NICK and USER lines show the defaults: a nickname
  // from the caller's name, IRCUSER, this host's name and the default real name.
  WriteFile("DOOR.SYS", doorSys.replace(doorSys.find("Ann Lee"), 7, "Elizabeth Fraser"));
  SocketPair caller;
  // The CR accepts the offered nickname.
  caller.send("\r");
  Palaver p(binary, {"-p3", "-d" + home.path("DOOR.SYS"), "-s127.0.0.1", "-$" + std::to_string(ntohs(a.sin_port))},
            caller.near);
  pollfd pl{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pl, 1, 30000), 1);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  std::string sent;
  ReadUntil(server, "Palaver/2\r\n", sent);
  EXPECT_EQ(sent, "NICK :Elizabeth\r\nUSER IRCUSER " + std::string(host) + " 127.0.0.1 :Palaver/2\r\n");
  caller.send("/quit\r");
  ReadUntil(server, "QUIT :Quit\r\n", sent);
  EXPECT_EQ(p.wait(), 0);
  std::string shown = caller.take();
  // One minute is shown in the singular.
  EXPECT_NE(shown.find("=> You have " + C(kColourHighlight) + "1" + C(kColourDoorMessage) + " minute for this"),
            std::string::npos)
      << shown;
  close(server);
  close(listener);
}

TEST_F(ProgramTest, WholeDoorSessionAgainstAFakeServer) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  WriteDoorSys(2, 10);
  SocketPair caller;
  caller.send("\r");  // takes the offered nickname
  // -t300 is five minutes, under the ten that DOOR.SYS allows, and the session announces five.
  Palaver p(binary,
            {"-p3", "-d" + home.path("DOOR.SYS"), "-s127.0.0.1", "-$" + std::to_string(ntohs(a.sin_port)),
             "-hbbs.example.org", "-uann", "-rAnn Lee", "-t300", "-o-"},
            caller.near);

  pollfd pl{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pl, 1, 30000), 1);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  std::string sent;
  ReadUntil(server, "USER", sent);
  ReadUntil(server, "\r\n", sent = sent, 5000);
  ReadUntil(server, "Ann Lee\r\n", sent);
  EXPECT_EQ(sent, "NICK :Ann_Lee\r\nUSER ann bbs.example.org 127.0.0.1 :Ann Lee\r\n");
  // The node file exists while the session runs and is deleted once the caller quits.
  ASSERT_TRUE(fs::exists(home.path("NODEINFO.2")));
  EXPECT_EQ(fs::file_size(home.path("NODEINFO.2")), 311u);

  std::string welcome = ":irc.test 001 Ann_Lee :Welcome\r\n";
  (void)!write(server, welcome.data(), welcome.size());
  caller.send("/quit\r");
  ReadUntil(server, "QUIT :Quit\r\n", sent);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_FALSE(fs::exists(home.path("NODEINFO.2")));

  std::string shown = caller.take();
  size_t at = 0;
  // Each piece must appear after the one before it, with anything allowed in between.
  for (const std::string& piece :
       {Banner(), std::string("*** "), std::string("Connecting to server "),
        C(kColourDoorMessage) + "=> You have " + C(kColourHighlight) + "5" + C(kColourDoorMessage) +
            " minutes for this IRC session." + C(kColourNormal) + "\r\n",
        std::string("\r\nClosing connection\r\n")}) {
    size_t found = shown.find(piece, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << piece;
    if (found != std::string::npos) at = found + piece.size();
  }
  close(server);
  close(listener);
}

}  // namespace
