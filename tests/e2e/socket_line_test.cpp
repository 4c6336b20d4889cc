// The caller on a socket: a DOOR32.SYS telnet line handed over by the BBS,
// and a line the door connects back to (-pHOST:PORT).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WILL = '\xfb', SB = '\xfa', SE = '\xf0', NOP = '\xf1';
constexpr char ECHO_ = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31;

std::string Bytes(std::initializer_list<char> list) { return std::string(list); }

class SocketLineTest : public SessionTest {
 protected:
  Door& StartWith(const std::vector<std::string>& args, bool inherited) {
    doors.emplace_back();
    Door& door = doors.back();
    if (inherited) {
      EXPECT_TRUE(OpenSocketLine(door.line));
    }
    std::string error;
    EXPECT_TRUE(StartDoorWithArgs(door, home, args, nullptr, inherited, &error)) << error;
    return door;
  }
};

TEST_F(SocketLineTest, TelnetCallerFromDoor32Sys) {
  IrcClient& observer = Observer();
  ASSERT_TRUE(WriteFile(home + "/DOOR32.SYS",
                        "2\r\n5\r\n115200\r\nTest BBS 1.0\r\n12\r\nJohn Smith\r\njohnny\r\n100\r\n30\r\n1\r\n1\r\n"));
  Door& door = StartWith({"-d" + home + "/DOOR32.SYS", "-s127.0.0.1", "-$" + std::to_string(server.port)}, true);
  Terminal& line = door.line;
  // The door's offers come first: it echoes, suppresses go-ahead, binary both ways.
  EXPECT_TRUE(TerminalWaitFor(line, Bytes({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, SGA, IAC, DO,
                                           BINARY})))
      << TerminalRecent(line);
  // A client's opening negotiation, before anything is typed.
  TerminalType(line, Bytes({IAC, DO, ECHO_, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, TTYPE, IAC, DO, BINARY, IAC, WILL,
                            BINARY, IAC, WILL, NAWS}));
  EXPECT_TRUE(TerminalWaitFor(line, "Palaver/2 1.43\r\nIRC BBS Door for OS/2\r\n")) << TerminalRecent(line);
  ASSERT_TRUE(TerminalWaitFor(line, kDoorMsg + "=> Nickname to use [" + kNick + "John_Smith" + kDoorMsg + "]: "))
      << TerminalRecent(line);
  TerminalType(line, Bytes({IAC, DO, ECHO_, '\r', '\0'}));
  ASSERT_TRUE(TerminalWaitFor(line, WelcomeHint(), kRegistrationSeconds)) << TerminalRecent(line);
  // Only the options the door does not do were refused, once each; nothing else was answered.
  std::string answers;
  for (size_t at = line.output.find(IAC); at != std::string::npos; at = line.output.find(IAC, at + 3))
    answers += line.output.substr(at, 3);
  EXPECT_EQ(answers.substr(15), Bytes({IAC, DONT, TTYPE, IAC, DONT, NAWS})) << Printable(answers);

  // Negotiation inside a command, split across writes.
  TerminalType(line, Bytes({'/', 'j', 'o', IAC, NOP, 'i', 'n', ' ', '#', IAC}));
  TerminalPump(line, 50);
  TerminalType(line, Bytes({SB, NAWS, 0, 80, 0, 24, IAC}));
  TerminalPump(line, 50);
  TerminalType(line, Bytes({SE, 't', 'e', 's', 't', '\r'}));
  TerminalPump(line, 50);
  TerminalType(line, Bytes({'\0'}));
  EXPECT_TRUE(TerminalWaitFor(line, kServerMsg + "*** You are now talking on channel " + kHighlight + "#test" + kNormal +
                                        kCrLf))
      << TerminalRecent(line);
  EXPECT_TRUE(ClientWaitForAll(observer, {":John_Smith!", " JOIN ", "#test"})) << ClientRecent(observer);

  // e-acute typed in CP437 (0x82) between IAC IAC pairs, a DO inside the word, CR NUL at the end.
  TerminalType(line, Bytes({'c', IAC, DO, ECHO_, 'a', 'f', IAC}));
  TerminalPump(line, 50);
  TerminalType(line, Bytes({IAC, '\x82', IAC, IAC, ' ', 'o', 'k', '\r', '\0'}));
  std::string said;
  ASSERT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :", &said)) << ClientRecent(observer);
  // The IAC IAC pairs were CP437 0xFF (no-break space): the channel gets UTF-8.
  EXPECT_EQ(said.substr(said.find(" PRIVMSG ")), " PRIVMSG #test :caf\xc2\xa0\xc3\xa9\xc2\xa0 ok") << Printable(said);
  // The door never shows 0xFF as itself (it is the telnet escape): the echo
  // has a plain blank there, and IRC's y-diaeresis is CP437's own 0x98.
  EXPECT_TRUE(TerminalWaitFor(line, kHighlight + "> " + kNormal + "caf \x82  ok\r\n")) << TerminalRecent(line);
  ClientSend(observer, "PRIVMSG #test :x\xffy");
  EXPECT_TRUE(TerminalWaitFor(line, kNick + "<observer> " + kNormal + "x\x98y\r\n")) << TerminalRecent(line);

  TerminalType(line, "/quit\r\n");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(SocketLineTest, ConnectBackToTheBbsPort) {
  IrcClient& observer = Observer();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  DoorOptions options = Options(1);
  ASSERT_TRUE(WriteFile(home + "/DOOR.SYS", DoorSysText(options)));
  Door& door = StartWith({"-p127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "-d" + home + "/DOOR.SYS",
                          "-s127.0.0.1", "-$" + std::to_string(server.port)},
                         false);
  ASSERT_TRUE(AcceptSocketLine(door.line, listener)) << DoorStderr(door);
  close(listener);
  Terminal& line = door.line;
  EXPECT_TRUE(TerminalWaitFor(line, "Palaver/2 1.43\r\nIRC BBS Door for OS/2\r\n")) << TerminalRecent(line);
  EXPECT_EQ(line.output.find(IAC), std::string::npos) << "no telnet unless asked for";
  AcceptNickname(line, "John_Smith");
  JoinTest(line, observer, "John_Smith");
  TerminalType(line, "hello from the BBS port\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :hello from the BBS port")) << ClientRecent(observer);
  // The BBS hangs up: the door sees it as on any socket.
  CloseTerminal(line);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

TEST_F(SocketLineTest, ConnectBackRefusedExits6) {
  int port = FreePort();
  DoorOptions options = Options(1);
  ASSERT_TRUE(WriteFile(home + "/DOOR.SYS", DoorSysText(options)));
  Door& door = StartWith({"-p127.0.0.1:" + std::to_string(port), "-d" + home + "/DOOR.SYS", "-s127.0.0.1"}, false);
  EXPECT_EQ(WaitDoorExit(door), 6);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

}  // namespace
}  // namespace e2e
