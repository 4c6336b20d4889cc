// Door sessions across nodes and servers: /WHOELSE with two and three doors, ident for doors started together, the /HELP viewer, /SERVER.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

TEST_F(SessionTest, WhoElseListsTheOtherNodesCaller) {
  DoorOptions optionsA = Options(6);
  optionsA.callerName = "Ann Lee";
  optionsA.extra = {"-rAnn Lee", "-hbbs.example"};
  Door& a = Start(optionsA);
  AcceptNickname(a.line, "Ann_Lee");
  const std::string nobody = "\r\n" + kDoorMsg + "=> There is nobody else using PALAVER from BBS now.\r\n" + kNormal;
  TerminalType(a.line, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(a.line, nobody)) << TerminalRecent(a.line);

  // A second caller on node 7 of the same BBS. Its node file is written with
  // its first NICK, so it shows before the server has welcomed it.
  DoorOptions optionsB = Options(7);
  optionsB.callerName = "Bob Stone";
  optionsB.extra = {"-rBob Stone", "-hbbs.example"};
  Door& b = Start(optionsB);
  ASSERT_TRUE(TerminalWaitFor(b.line, kDoorMsg + "=> Nickname to use [" + kNick + "Bob_Stone" + kDoorMsg + "]: "))
      << TerminalRecent(b.line);
  TerminalType(b.line, "\r");
  ASSERT_TRUE(TerminalWaitFor(b.line, kNormal + kCrLf)) << TerminalRecent(b.line);
  for (int i = 0; i < 100 && !FileExists(NodeInfoPath(home, 7)); ++i) TerminalPump(b.line, 20);
  ASSERT_TRUE(FileExists(NodeInfoPath(home, 7)));
  TerminalType(a.line, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(a.line, "\r\n" + kDoorMsg + "=> User " + kHighlight + "Bob Stone" + kDoorMsg + " (node " +
                                          kHighlight + "7" + kDoorMsg + ") on IRC as " + kNick + "Bob_Stone" + kDoorMsg +
                                          " (IRCUSER@bbs.example)\r\n" + kNormal))
      << TerminalRecent(a.line);

  // Once B has quit, A is alone again.
  TerminalType(b.line, "/quit\r");
  EXPECT_EQ(WaitDoorExit(b), 0) << DoorStderr(b);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 7)));
  TerminalType(a.line, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(a.line, nobody)) << TerminalRecent(a.line);
  TerminalType(a.line, "/quit\r");
  EXPECT_EQ(WaitDoorExit(a), 0) << DoorStderr(a);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 6)));
}

// Three callers start at the same moment, all with the default real name:
// each door waits its turn at the ident port, so every ident query is
// answered, and /WHOELSE on one lists the other two.
TEST_F(SessionTest, DoorsStartingTogetherAllGetIdentAndListEachOther) {
  if (!CanBindIdentPort()) GTEST_SKIP() << "IDENT CHECKS SKIPPED: port 113 cannot be bound here";
  const std::string names[] = {"Ann Lee", "Bob Stone", "Cy Doe"};
  std::vector<Door*> started;
  for (int i = 0; i < 3; ++i) {
    DoorOptions options = Options(i + 1);
    options.callerName = names[i];
    // Each its own drop file, as each node of a BBS has.
    std::string dir = "node" + std::to_string(i + 1);
    std::filesystem::create_directories(home + "/" + dir);
    options.dropFileName = dir + "/DOOR.SYS";
    started.push_back(&Start(options));
  }
  for (int i = 0; i < 3; ++i) {
    Terminal& screen = started[static_cast<size_t>(i)]->line;
    EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Remote requested identd service support (RFC 1413)" +
                                            kNormal + kCrLf, kRegistrationSeconds))
        << names[i] << ": " << TerminalRecent(screen);
    std::string nick = names[i];
    nick[nick.find(' ')] = '_';
    AcceptNickname(screen, nick);
  }
  Terminal& first = started[0]->line;
  size_t from = first.output.size();
  TerminalType(first, "/whoelse\r");
  // The two lines come in the directory's order; the listing ends in the normal colour.
  ASSERT_TRUE(TerminalWaitFor(first, ") on IRC as ")) << TerminalRecent(first);
  ASSERT_TRUE(TerminalWaitFor(first, ") on IRC as ")) << TerminalRecent(first);
  ASSERT_TRUE(TerminalWaitFor(first, kNormal)) << TerminalRecent(first);
  std::string listing = first.output.substr(from);
  for (int i = 0; i < 3; ++i) {
    std::string entry = kDoorMsg + "=> User " + kHighlight + names[i] + kDoorMsg + " (node " + kHighlight +
                        std::to_string(i + 1) + kDoorMsg + ") on IRC as ";
    EXPECT_EQ(listing.find(entry) != std::string::npos, i != 0) << names[i] << ": " << listing;
  }
  EXPECT_EQ(listing.find("There is nobody else"), std::string::npos) << listing;
  for (Door* door : started) TerminalType(door->line, "/quit\r");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WaitDoorExit(*started[static_cast<size_t>(i)]), 0) << DoorStderr(*started[static_cast<size_t>(i)]);
    EXPECT_FALSE(FileExists(NodeInfoPath(home, i + 1)));
  }
}

TEST_F(SessionTest, HelpViewerListsChoosesPausesAndLeaves) {
  ASSERT_TRUE(WriteFile(home + "/PALAVER.HLP",
                        "Help for the tests\r\n"
                        "[BEG] 1. Chatting\r\n"
                        "Type a line and press ENTER to talk on your channel.\r\n"
                        "[END]\r\n"
                        "[BEG] 2. Commands\r\n"
                        "/JOIN #channel joins a channel.\r\n"
                        "/QUIT leaves.\r\n"
                        "[END]\r\n"
                        "[BEG] 3. Leaving\r\n"
                        "/QUIT or /Q\r\n"
                        "[END]\r\n"));
  Door& door = Start(Options(8));
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  const std::string index = "\r\n 1. Chatting\r\n 2. Commands\r\n 3. Leaving\r\n";
  const std::string prompt = "\r\n=> Enter paragraph number [ENTER=Exit]: ";
  TerminalType(screen, "/help\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "\r\n" + kDoorMsg)) << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, index + prompt)) << TerminalRecent(screen);
  TerminalType(screen, "2\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "2\r\n/JOIN #channel joins a channel.\r\n/QUIT leaves.\r\n"
                                      "[-Press ENTER or SPACE to continue-]"))
      << TerminalRecent(screen);
  // Only ENTER or SPACE go on from the pause; another key shows nothing.
  TerminalType(screen, "x");
  TerminalPump(screen, 300);
  EXPECT_EQ(screen.output.size(), screen.mark) << TerminalRecent(screen);
  TerminalType(screen, " ");
  EXPECT_TRUE(TerminalWaitFor(screen, "\r\x1b[K" + index + prompt)) << TerminalRecent(screen);
  TerminalType(screen, "\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "\r\n" + kNormal)) << TerminalRecent(screen);
  // Back at the chat: commands work again.
  TerminalType(screen, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(screen, "=> There is nobody else using PALAVER from BBS now.\r\n")) << TerminalRecent(screen);
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

TEST_F(SessionTest, ServerChangeSurvivesARefusalAndMovesToAnotherServer) {
  std::string error;
  ASSERT_TRUE(StartIrcServer(secondServer, "irc2.palaver.test", &error)) << error;
  IrcClient& observer = Observer();
  clients.emplace_back();
  IrcClient& observer2 = clients.back();
  ASSERT_TRUE(ClientConnect(observer2, secondServer.port, "watcher", "Second Observer", &error)) << error;
  ClientSend(observer2, "JOIN #test");
  ASSERT_TRUE(ClientWaitForAll(observer2, {"JOIN", "#test"}));

  // The test servers are on this machine, which /SERVER reaches only when the sysop lists it.
  ASSERT_TRUE(WriteFile(home + "/PALAVER.CFG", "ALLOWEDSERVERS 127.0.0.1\n"));
  Door& door = Start(Options(9));
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");

  // A server that refuses: the caller stays, without a server.
  int deadPort = FreePort();
  TerminalType(screen, "/server 127.0.0.1 " + std::to_string(deadPort) + "\r");
  EXPECT_TRUE(ClientWaitForAll(observer, {Prefix("John_Smith") + " QUIT :\"changing servers\""})) << ClientRecent(observer);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Connecting to server " + kHighlight + "127.0.0.1" + kServerMsg +
                                          " (127.0.0.1)" + kNormal + kCrLf))
      << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** " + kError + "Unable to connect to the IRC server.\r\n" + kNormal +
                                          "ERROR 10061: Connection refused." + kNormal + kCrLf))
      << TerminalRecent(screen);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 9)));
  TerminalType(screen, "/whoelse\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kDoorMsg + "=> The server closed the connection before it replied."
                                                 "\r\n=> Use /SERVER command to connect to another server, or /QUIT." +
                                          kNormal + kCrLf))
      << TerminalRecent(screen);

  // A live server: registered again, and back on the channel.
  TerminalType(screen, "/server 127.0.0.1 " + std::to_string(secondServer.port) + "\r");
  EXPECT_TRUE(TerminalWaitFor(screen, kServerMsg + "*** Connected to 127.0.0.1 [" + std::to_string(secondServer.port) +
                                          "]" + kNormal + kCrLf))
      << TerminalRecent(screen);
  EXPECT_TRUE(ClientWaitForAll(observer2, {":John_Smith!", " JOIN ", "#test"})) << ClientRecent(observer2);
  EXPECT_TRUE(TerminalWaitFor(screen, WelcomeHint())) << TerminalRecent(screen);
  EXPECT_TRUE(FileExists(NodeInfoPath(home, 9)));
  TerminalType(screen, "over here\r");
  EXPECT_TRUE(ClientWaitFor(observer2, " PRIVMSG #test :over here")) << ClientRecent(observer2);
  // The ident listener stays open across server changes.
  if (identPossible) {
    ClientSend(observer2, "WHOIS John_Smith");
    std::string line;
    EXPECT_TRUE(ClientWaitFor(observer2, " 311 watcher John_Smith ", &line)) << ClientRecent(observer2);
    EXPECT_NE(line.find(" John_Smith IRCUSER "), std::string::npos) << "ident on the second server: " << line;
  } else {
    std::cerr << "IDENT CHECK SKIPPED: port 113 cannot be bound here\n";
  }
  TerminalType(screen, "/quit\r");
  EXPECT_TRUE(ClientWaitForAll(observer2, {":John_Smith!", " QUIT :\"Leaving\""})) << ClientRecent(observer2);
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
  EXPECT_FALSE(FileExists(NodeInfoPath(home, 9)));
}

}  // namespace
}  // namespace e2e
