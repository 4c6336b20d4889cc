// Door sessions on a real IRC server: registration with ident, chat both ways, the caller's commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

std::string NodeNickname(const std::string& home, int node) {
  std::string bytes;
  if (!ReadFile(NodeInfoPath(home, node), bytes) || bytes.empty()) return "<no file>";
  size_t length = static_cast<unsigned char>(bytes[0]);
  return bytes.substr(1, length);
}

TEST_F(SessionTest, RegistrationAnswersTheServersIdentQuery) {
  if (!CanBindIdentPort()) GTEST_SKIP() << "IDENT CHECKS SKIPPED: port 113 cannot be bound here";
  IrcClient& observer = Observer();
  DoorOptions options = Options(1);
  Door& door = Start(options);
  Terminal& screen = door.line;
  EXPECT_TRUE(TerminalWaitFor(screen, "Palaver/2 1.43\r\nIRC BBS Door for OS/2\r\n\r\n\r\n")) << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Connecting to server " + kHighlight + "127.0.0.1" + kServerMsg +
                                          " (127.0.0.1)" + kNormal + kCrLf))
      << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Connected to 127.0.0.1 [" + std::to_string(server.port) + "]" +
                                          kNormal + kCrLf))
      << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Remote requested identd service support (RFC 1413)" + kNormal +
                                          kCrLf))
      << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> You have " + kHighlight + "30" + kDoorMsg +
                                          " minutes for this IRC session."))
      << TerminalRecent(screen);
  AcceptNickname(screen, "John_Smith");
  // The server took the answered user name: no "~" in front of it.
  ClientSend(observer, "WHOIS John_Smith");
  std::string line;
  EXPECT_TRUE(ClientWaitFor(observer, " 311 observer John_Smith ", &line)) << ClientRecent(observer);
  EXPECT_NE(line.find(" 311 observer John_Smith IRCUSER localhost * :Palaver/2"), std::string::npos) << line;
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(SessionTest, ChatBothWaysAndTheCallersCommands) {
  IrcClient& observer = Observer();
  DoorOptions options = Options(1);
  Door& door = Start(options);
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  EXPECT_EQ(NodeNickname(home, 1), "John_Smith");
  std::string nodeFile;
  ASSERT_TRUE(ReadFile(NodeInfoPath(home, 1), nodeFile));
  EXPECT_EQ(nodeFile.size(), 311u);

  JoinTest(screen, observer, "John_Smith");

  // Chat, caller to channel and back.
  TerminalType(screen, "hello there\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kHighlight + "> " + kNormal + "hello there\r\n")) << TerminalRecent(screen);
  EXPECT_TRUE(ClientWaitFor(observer, Prefix("John_Smith") + " PRIVMSG #test :hello there"))
      << ClientRecent(observer);
  ClientSend(observer, "PRIVMSG #test :hi john");
  EXPECT_TRUE(TerminalWaitFor(screen, kNick + "<observer> " + kNormal + "hi john\r\n")) << TerminalRecent(screen);

  // /ME and /MSG, and a private message to the caller.
  TerminalType(screen, "/me waves\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kAction + "* John_Smith waves" + kNormal + kCrLf)) << TerminalRecent(screen);
  EXPECT_TRUE(ClientWaitFor(observer, "PRIVMSG #test :\x01" "ACTION waves\x01")) << ClientRecent(observer);
  TerminalType(screen, "/msg observer secret words\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kHighlight + "> " + kNick + "*observer* " + kNormal + "secret words\r\n"))
      << TerminalRecent(screen);
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG observer :secret words")) << ClientRecent(observer);
  ClientSend(observer, "PRIVMSG John_Smith :psst");
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "-> " + kNick + "*observer* " + kHighlight + "psst\r\n" + kNormal))
      << TerminalRecent(screen);

  // /NICK, then a nickname that is taken: the door asks again.
  TerminalType(screen, "/nick Johnny\r");
  EXPECT_TRUE(ClientWaitFor(observer, Prefix("John_Smith") + " NICK :Johnny")) << ClientRecent(observer);
  // The command has already taken the new nickname when the server's NICK
  // comes back, so the change shows as another user's.
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** John_Smith is now known as Johnny\r\n" + kNormal))
      << TerminalRecent(screen);
  EXPECT_EQ(NodeNickname(home, 1), "Johnny");
  TerminalType(screen, "/nick observer\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "observer :Nickname already in use\r\n\r\n")) << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> Nickname to use [" + kNick + "Johnny" + kDoorMsg + "]: "))
      << TerminalRecent(screen);
  EXPECT_EQ(NodeNickname(home, 1), "Johnny");
  TerminalType(screen, "JohnS\r");
  EXPECT_TRUE(ClientWaitFor(observer, Prefix("Johnny") + " NICK :JohnS")) << ClientRecent(observer);
  EXPECT_TRUE(TerminalWaitFor(screen, "*** Johnny is now known as JohnS\r\n")) << TerminalRecent(screen);
  EXPECT_EQ(NodeNickname(home, 1), "JohnS");

  // /AWAY with a text and without.
  TerminalType(screen, "/away gone fishing\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "You have been marked as being away\r\n")) << TerminalRecent(screen);
  ClientSend(observer, "WHOIS JohnS");
  EXPECT_TRUE(ClientWaitFor(observer, " 301 observer JohnS :gone fishing")) << ClientRecent(observer);
  TerminalType(screen, "/away\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "You are no longer marked as being away\r\n")) << TerminalRecent(screen);

  // /WHOIS and /NAMES, rewritten into sentences.
  TerminalType(screen, "/whois observer\r");
  EXPECT_TRUE(TerminalWaitFor(screen, " localhost * (Observer Client)\r\n")) << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, "observer on IRC via irc.palaver.test - Palaver test server\r\n"))
      << TerminalRecent(screen);
  TerminalType(screen, "/names #test\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "Users on #test: " + kNick)) << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, "@observer")) << TerminalRecent(screen);

  // /TOPIC: one set by the observer, read back, then one set by the caller.
  ClientSend(observer, "TOPIC #test :observer topic");
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** observer has changed topic on channel #test to \"observer topic\"" +
                                          kNormal + kCrLf))
      << TerminalRecent(screen);
  TerminalType(screen, "/topic #test\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "Topic on #test: " + kHighlight + "observer topic\r\n" + kNormal))
      << TerminalRecent(screen);
  ClientSend(observer, "MODE #test +t");
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Mode change \"+t\" on channel #test by observer" + kNormal +
                                          kCrLf))
      << TerminalRecent(screen);
  ClientSend(observer, "MODE #test -t");
  EXPECT_TRUE(TerminalWaitFor(screen, "*** Mode change \"-t\" on channel #test by observer")) << TerminalRecent(screen);
  TerminalType(screen, "/topic #test door topic here\r");
  EXPECT_TRUE(ClientWaitFor(observer, Prefix("JohnS") + " TOPIC #test :door topic here")) << ClientRecent(observer);

  // /PART with the star for the current channel, and /JOIN again.
  TerminalType(screen, "/part *\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("JohnS") + " PART ", "#test"})) << ClientRecent(observer);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** You have left channel #test" + kNormal + kCrLf))
      << TerminalRecent(screen);
  TerminalType(screen, "plain text\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> You aren't on a channel. You must /JOIN a channel first." +
                                          kNormal + kCrLf))
      << TerminalRecent(screen);
  JoinTest(screen, observer, "JohnS");

  // /QUIT with a reason: the observer sees it, the node file goes.
  TerminalType(screen, "/quit see you later\r");
  // The command's QUIT carries the typed reason (ngircd relays it quoted); the
  // session end's own QUIT with "Quit" follows on a connection the server has
  // already closed, so nobody sees it.
  std::string quit;
  EXPECT_TRUE(ClientWaitFor(observer, Prefix("JohnS") + " QUIT :", &quit)) << ClientRecent(observer);
  EXPECT_EQ(quit, Prefix("JohnS") + " QUIT :\"see you later\"");
  EXPECT_TRUE(TerminalWaitFor(screen, "Closing connection\r\n")) << TerminalRecent(screen);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 1)));
}

}  // namespace
}  // namespace e2e
