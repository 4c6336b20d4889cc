// Tests of the command interpreter: each command's line and messages, /SERVER, the prompts.
#include "harness.h"
#include "irc/commands.h"
#include "platform/console.h"
#include "session/node_registry.h"

namespace {

const char* const kSkip = "\x7f(not checked)";

// The interpreter's messages as the caller's terminal receives them.
std::string Message(const std::string& text) { return kDoor + "=> " + text + kNormal + "\r\n"; }
const std::string kNoChannel = Message("You aren't on a channel. You must /JOIN a channel first.");
const std::string kNoReply = Message(
    "There is no reply from the server received yet. Please wait some more\r\n"
    "=> time for reply, or use /SERVER command to connect to another server.");
// No connection at all (it failed or the server closed it): patience will not help.
const std::string kNoConnection = Message(
    "The server closed the connection before it replied.\r\n"
    "=> Use /SERVER command to connect to another server, or /QUIT.");
const std::string kBadCommand = Message("Bad command or command not supported.");

// A fixed clock for /PING: 1 Jan 2020 00:00:10, 1577836810 on the seconds clock.
PlatformDateTime FixedNow() { return PlatformDateTime{2020, 1, 1, 0, 0, 10, 0, 3}; }

struct Row {
  const char* typed;
  bool replied;         // serverReplied
  const char* channel;  // the current channel
  std::string line;     // the line left for the main loop to send
  std::string caller;   // what the caller sees (kSkip: not checked)
  std::string server;   // what the interpreter sent itself
  bool handled;         // lineHandled
};

class InterpreterTest : public SessionTest {
 protected:
  void Run(const Row& r) {
    irc.serverReplied = r.replied;
    irc.lineHandled = !r.handled;
    irc.quitRequested = false;
    session.irc.nickname = "joe";
    session.irc.channel = r.channel;
    ShortString line = r.typed;
    irc.typedLineCopy = line;
    InterpretUserLine(line);
    EXPECT_EQ(line.str(), r.line) << r.typed;
    std::string caller = Caller();
    if (r.caller != kSkip) {
      EXPECT_EQ(caller, r.caller) << r.typed;
    }
    EXPECT_EQ(Server(), r.server) << r.typed;
    EXPECT_EQ(irc.lineHandled, r.handled) << r.typed;
  }
};

TEST_F(InterpreterTest, CommandTable) {
  platformSetTimeSource(FixedNow);
  const Row rows[] = {
      // Plain text: echoed behind "> ", then chat for the channel.
      {"hello there", false, "#chat", ":joe PRIVMSG #chat :hello there\r\n",
       "\r" + kHigh + "> " + kNormal + "hello there\r\n", "", false},
      {"hello", true, "", "", "\r" + kHigh + "> " + kNormal + "hello\r\n" + kNoChannel, "", true},
      // Help with arguments goes to the server.
      {"/HELP topic more", true, "", ":joe HELP topic :more\r\n", "", "", false},
      {"/? x", true, "", ":joe HELP x\r\n", "", "", false},
      // Join leaves the current channel first; no "#" is added.
      {"/JOIN chat", true, "", ":joe JOIN chat\r\n", "", "", false},
      {"/j #a key", true, "#old", ":joe JOIN #a :key\r\n", "", "PART #old\r\n", false},
      {"/LEAVE", true, "#chat", ":joe PART \r\n", "", "", false},
      {"/part *", true, "#chat", ":joe PART #chat\r\n", "", "", false},
      {"/L bye", true, "", "", kNoChannel, "", true},
      {"/ME waves", true, "#chat", ":joe PRIVMSG #chat :\x01" "ACTION waves\x01\r\n",
       kErase + kAction + "* joe waves" + kNormal + "\r\n", "", false},
      {"/me x", true, "", "", kNoChannel, "", true},
      {"/W #chat", true, "", ":joe WHO #chat\r\n", "", "", false},
      {"/WHO", true, "", ":joe WHO \r\n", "", "", false},
      {"/whois bob", true, "", ":joe WHOIS bob\r\n", "", "", false},
      {"/WHOWAS bob 3", true, "", ":joe WHOWAS bob :3\r\n", "", "", false},
      {"/NAMES #chat", true, "", ":joe NAMES #chat\r\n", "", "", false},
      {"/LIST", true, "", ":joe LIST \r\n", "", "", false},
      {"/AWAY gone fishing", true, "", ":joe AWAY :gone fishing\r\n", "", "", false},
      {"/A", true, "", ":joe AWAY\r\n", "", "", false},
      // Private messages: echoed with the text's leading blanks removed.
      {"/MSG bob hi there", true, "", ":joe PRIVMSG bob :hi there\r\n",
       kErase + kHigh + "> " + kNick + "*bob* " + kNormal + "hi there\r\n", "", false},
      {"/m bob   hi", true, "", ":joe PRIVMSG bob :  hi\r\n",
       kErase + kHigh + "> " + kNick + "*bob* " + kNormal + "hi\r\n", "", false},
      {"/M bob", true, "", ":joe PRIVMSG bob\r\n", kErase, "", false},
      {"/V", true, "", ":joe VERSION \r\n", "", "", false},
      {"/VERSION irc.x y", true, "", ":joe VERSION irc.x y\r\n", "", "", false},
      {"/WHOELSE", true, "", "", kSkip, "", false},
      // Channel commands: a star stands for the current channel.
      {"/MODE * +m", true, "#chat", ":joe MODE #chat +m\r\n", "", "", false},
      {"/mode #x +b *!*@h", true, "#chat", ":joe MODE #x +b *!*@h\r\n", "", "", false},
      {"/KICK * bob go away", true, "#chat", ":joe KICK #chat bob :go away\r\n", "", "", false},
      {"/K #x bob", true, "", ":joe KICK #x bob\r\n", "", "", false},
      {"/INVITE bob *", true, "#chat", ":joe INVITE bob #chat\r\n", "", "", false},
      {"/I bob *", true, "", ":joe INVITE bob \r\n", "", "", false},
      {"/TOPIC * new topic", true, "#chat", ":joe TOPIC #chat :new topic\r\n", "", "", false},
      {"/T #x", true, "", ":joe TOPIC #x\r\n", "", "", false},
      // CTCP requests.
      {"/CTCP bob version", true, "", ":joe PRIVMSG bob :\x01VERSION\x01\r\n", "", "", false},
      {"/ctcp bob ping 123 x", true, "", ":joe PRIVMSG bob :\x01PING 123 x\x01\r\n", "", "", false},
      {"/PING bob", true, "", ":joe PRIVMSG bob :\x01PING 1577836810\x01\r\n", "", "", false},
      {"/CLIENTINFO bob", true, "", ":joe PRIVMSG bob :\x01" "CLIENTINFO\x01\r\n", "", "", false},
      {"/CLIENTINFOX bob", true, "", ":joe PRIVMSG bob :\x01" "CLIENTINFO\x01\r\n", "", "", false},
      {"/USERINFO bob", true, "", ":joe PRIVMSG bob :\x01USERINFO\x01\r\n", "", "", false},
      // Unknown words, the cut at 10 characters, and the empty word.
      {"/WHOELSEX", true, "", "", "/WHOELSEX\r\n" + kBadCommand, "", true},
      {"/frobnicate now", true, "", "", "/frobnicate now\r\n" + kBadCommand, "", true},
      {"/", true, "", "", "/\r\n" + kBadCommand, "", true},
      {"/ who", true, "", "", "/ who\r\n" + kBadCommand, "", true},
      // Before the server's first reply, only /QUIT and /SERVER work; the server
      // test comes before the channel test.
      {"/WHO", false, "", "", kNoReply, "", true},
      {"/", false, "", "", kNoReply, "", true},
      {"/ME x", false, "", "", kNoReply, "", true},
      {"/PING bob", false, "", "", kNoReply, "", true},
      {"/frob", false, "", "", kNoReply, "", true},
  };
  for (const Row& r : rows) Run(r);
}

TEST_F(InterpreterTest, QuitVariants) {
  const struct {
    const char* typed;
    const char* quit;
  } cases[] = {
      {"/QUIT", "QUIT :Leaving\r\n"},
      {"/quit", "QUIT :Leaving\r\n"},
      {"/Q see you", "QUIT :see you\r\n"},
      {"/bye  later", "QUIT : later\r\n"},
  };
  for (const auto& c : cases) {
    Run({c.typed, false, "#chat", "", "", c.quit, false});
    EXPECT_TRUE(irc.quitRequested) << c.typed;
  }
}

TEST_F(InterpreterTest, HelpMenuWithoutFile) {
  Run({"/HELP", true, "", "", "\r\n" + kDoor + "=> Sorry, help system is not available.\r\n" + kNormal, "", false});
}

TEST_F(InterpreterTest, NickChanges) {
  Run({"/NICK Joe Smith", true, "", "NICK :Joe_Smith\r\n", "", "", false});
  EXPECT_EQ(session.irc.nickname, "Joe_Smith");
  EXPECT_EQ(irc.previousNickname, "joe");

  // The whole name is sent; the stored nickname keeps 10 characters.
  Run({"/N abcdefghijklmn", true, "", "NICK :abcdefghijklmn\r\n", "", "", false});
  EXPECT_EQ(session.irc.nickname, "abcdefghij");

  Run({"/NICK Joe|Away", true, "", "NICK :JoeAway\r\n", "", "", false});
  EXPECT_EQ(session.irc.nickname, "JoeAway");
}

TEST_F(InterpreterTest, NickWithNothingUsableChangesNothing) {
  irc.previousNickname = "older";
  for (const char* typed : {"/NICK", "/NICK |||~~", "/nick ...", "/N "}) {
    Run({typed, true, "", "", "", "", false});
    EXPECT_EQ(session.irc.nickname, "joe") << typed;
    EXPECT_EQ(irc.previousNickname, "older") << typed;
  }
}

TEST_F(InterpreterTest, TimeLeft) {
  const struct {
    int32_t seconds;
    std::string text;
  } cases[] = {
      {59, "You have " + kError + "59" + kDoor + " seconds left for this IRC session."},
      {1, "You have " + kError + "1" + kDoor + " second left for this IRC session."},
      {60, "You have " + kHigh + "1" + kDoor + " minute left for this IRC session."},
      {125, "You have " + kHigh + "2" + kDoor + " minutes left for this IRC session."},
  };
  for (const auto& c : cases) {
    doorKit.doorTimeLeft = c.seconds;
    Run({"/TIMELEFT", true, "", "", Message(c.text), "", true});
  }
}

TEST_F(InterpreterTest, TimeLeftInLocalMode) {
  doorKit.LocalMode = true;
  conReset(80, 25);
  irc.serverReplied = true;
  ShortString line = "/TIMELEFT";
  irc.typedLineCopy = line;
  InterpretUserLine(line);
  EXPECT_TRUE(irc.lineHandled);
  EXPECT_EQ(std::string(conRowText(1)).substr(0, 36), "=> Your session time is not limited.");
  EXPECT_EQ(Caller(), "");  // nothing on the caller's line in local mode
}

class ServerChangeTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    ident.quietMs = 200;
    session.irc.server = "old.example.net";
    session.irc.channel = "#chat";
    irc.serverReplied = true;
    // The old server has nothing more to say: the door's wait after its QUIT ends at once.
    shutdown(serverPair[1], SHUT_WR);
    // Test servers listen on this machine, which /SERVER refuses unless the sysop lists it.
    config.allowedServersSet = true;
    config.allowedServers = "127.0.0.1 no.such.host.invalid";
  }
  int FilesInHome() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(home)) n += e.is_regular_file();
    return n;
  }
  // Runs /SERVER; the old server end has been closed by the interpreter.
  std::string Change(const char* typed) {
    ShortString line = typed;
    irc.typedLineCopy = line;
    InterpretUserLine(line);
    EXPECT_TRUE(line.empty()) << typed;
    serverPair[0] = -1;
    return Caller();
  }
};

TEST_F(ServerChangeTest, RefusedWhenNotAllowed) {
  config.allowServerChange = false;
  Run({"/SERVER irc.example.net", true, "#chat", "", Message("Sorry, you aren't allowed to change servers."), "", true});
  EXPECT_EQ(session.irc.server, "old.example.net");
}

TEST_F(ServerChangeTest, OneWordUsesPort6667) {
  WriteNodeInfo();
  ASSERT_EQ(FilesInHome(), 1);
  std::string caller = Change("/SERVER no.such.host.invalid");
  EXPECT_EQ(Server(), "QUIT :changing servers\r\n");
  EXPECT_EQ(session.irc.server, "no.such.host.invalid");
  EXPECT_EQ(session.irc.port, 6667);
  EXPECT_EQ(caller, "\r\n\r\n\r\n" + kServerColour + "*** " + kError +
                        "Unable to resolve server name: `no.such.host.invalid'." + kNormal + kNormal + "\r\n\r\n");
  EXPECT_EQ(irc.serverSocket, -1);
  EXPECT_FALSE(irc.serverReplied);  // every command but /QUIT and /SERVER now answers message 3
  EXPECT_EQ(FilesInHome(), 0);       // the QUIT deleted this node's entry and no NICK wrote it again
}

TEST_F(ServerChangeTest, WithoutArgumentsAsksForServerAndPort) {
  kbdPush("no.such.host.invalid\r\r");
  std::string caller = Change("/SERVER");
  EXPECT_EQ(session.irc.server, "no.such.host.invalid");
  EXPECT_EQ(session.irc.port, 6667);
  EXPECT_NE(caller.find("=> IRC Server to use ["), std::string::npos);
  EXPECT_NE(caller.find("Unable to resolve server name"), std::string::npos);
}

TEST_F(ServerChangeTest, HostAndWordGivesPort65535) {
  Change("/server no.such.host.invalid abc");
  EXPECT_EQ(session.irc.port, 65535);
}

TEST_F(ServerChangeTest, HostAndNumberConnectsAndRegisters) {
  LocalListener server;
  std::string typed = "/SERVER 127.0.0.1 " + std::to_string(server.port);
  std::string caller = Change(typed.c_str());
  EXPECT_EQ(session.irc.server, "127.0.0.1");
  EXPECT_EQ(session.irc.port, server.port);
  EXPECT_NE(caller.find("*** Connected to 127.0.0.1 [" + std::to_string(server.port) + "]"), std::string::npos);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(ReadUntilContains(peer, "JOIN #chat\r\n"),
            "NICK :joe\r\nUSER IRCUSER bbs.local 127.0.0.1 :Joe Caller\r\n:joe JOIN #chat\r\n");
  sockClose(peer);
}

TEST_F(ServerChangeTest, RefusedConnectionLeavesTheProgramRunning) {
  std::string typed = "/SERVER 127.0.0.1 " + std::to_string(RefusedPort());
  std::string caller = Change(typed.c_str());
  EXPECT_NE(caller.find("ERROR 10061: Connection refused."), std::string::npos);
  EXPECT_EQ(Server(), "QUIT :changing servers\r\n");
  EXPECT_EQ(irc.serverSocket, -1);
  Run({"/WHO", false, "#chat", "", kNoConnection, "", true});
}

TEST_F(ServerChangeTest, InternalAddressesAndUnlistedServersAreRefusedAndTheCallerStays) {
  config.allowedServersSet = false;
  int oldSocket = irc.serverSocket;
  struct Case { const char* typed; std::string refusal; } cases[] = {
      {"/SERVER 127.0.0.1 6668", "Sorry, 127.0.0.1 (127.0.0.1) is inside the BBS's own network; /SERVER may not go there."},
      {"/SERVER localhost +6697", "Sorry, localhost (127.0.0.1) is inside the BBS's own network; /SERVER may not go there."},
      {"/SERVER 10.1.2.3", "Sorry, 10.1.2.3 (10.1.2.3) is inside the BBS's own network; /SERVER may not go there."},
      {"/SERVER 192.168.0.10 6667", "Sorry, 192.168.0.10 (192.168.0.10) is inside the BBS's own network; /SERVER may not go there."},
  };
  for (const Case& c : cases) {
    ShortString line = c.typed;
    InterpretUserLine(line);
    EXPECT_TRUE(line.empty()) << c.typed;
    EXPECT_EQ(Caller(), kDoor + "=> " + c.refusal + kNormal + "\r\n") << c.typed;
    EXPECT_EQ(session.irc.server, "old.example.net");
    EXPECT_EQ(session.irc.port, 6667);
    EXPECT_FALSE(session.serverTls);
    EXPECT_EQ(irc.serverSocket, oldSocket);
    EXPECT_TRUE(irc.serverReplied);
  }
  EXPECT_EQ(Server(), "");  // no QUIT: the session goes on where it was

  // With a list, only what it names (and the start server) is allowed.
  config.allowedServersSet = true;
  config.allowedServers = "irc.libera.chat:+6697";
  ShortString line = "/SERVER irc.oftc.net 6667";
  InterpretUserLine(line);
  EXPECT_EQ(Caller(), kDoor + "=> Sorry, irc.oftc.net [6667] is not one of the servers this BBS allows." + kNormal + "\r\n");
  EXPECT_EQ(Server(), "");
}

TEST_F(ServerChangeTest, TheStartServerIsAlwaysAllowed) {
  config.allowedServersSet = false;
  LocalListener server;
  session.startServer = "127.0.0.1";
  session.startPort = server.port;
  std::string typed = "/SERVER 127.0.0.1 " + std::to_string(server.port);
  std::string caller = Change(typed.c_str());
  EXPECT_NE(caller.find("*** Connected to 127.0.0.1 [" + std::to_string(server.port) + "]"), std::string::npos);
  EXPECT_EQ(caller.find("Sorry"), std::string::npos);
  int peer = server.Accept();
  ASSERT_GE(peer, 0);
  sockClose(peer);
}

TEST_F(InterpreterTest, PromptNickname) {
  session.irc.nickname = "IRCUSER0";
  kbdPush("Joe Cool|\r");
  EXPECT_EQ(PromptNickname(), "Joe_Cool");
  EXPECT_EQ(session.irc.nickname, "Joe_Cool");
  EXPECT_EQ(Caller(), kDoor + "=> Nickname to use [" + kNick + "IRCUSER0" + kDoor + "]: " + kDoor +
                          "Joe Cool|\r\n" + kNormal + "\r\n");

  // Enter alone takes the offered nickname; at most 10 characters are taken.
  kbdPush("\r");
  EXPECT_EQ(PromptNickname(), "Joe_Cool");
  kbdPush("abcdefghijkl\r");
  EXPECT_EQ(PromptNickname(), "abcdefghij");
  Caller();

  // An answer with nothing a nickname may hold keeps the offered one.
  kbdPush("|||\r");
  EXPECT_EQ(PromptNickname(), "abcdefghij");
}

TEST_F(InterpreterTest, PromptServerAndPort) {
  session.irc.server = "old.example.net";
  session.irc.port = 6668;
  kbdPush("irc.example.org\r7000\r");
  PromptServerAndPort();
  EXPECT_EQ(session.irc.server, "irc.example.org");
  EXPECT_EQ(session.irc.port, 7000);
  EXPECT_EQ(Caller(), kDoor + "=> IRC Server to use [" + kHigh + "irc.libera.chat" + kDoor + "]: " + kDoor +
                          "irc.example.org\r\n" + kDoor + "=> IRC Port to use [" + kHigh + "6668" + kDoor + "]: " +
                          kDoor + "7000\r\n" + kNormal + "\r\n");

  // Enter alone takes the defaults: the built-in server, the current port.
  kbdPush("\r\r");
  PromptServerAndPort();
  EXPECT_EQ(session.irc.server, kDefaultIrcServer);
  EXPECT_EQ(session.irc.port, 7000);

  // Six characters at most, room for "+65535": a plus sign means TLS, shown
  // again as the default; a number beyond the ports leaves the port as it was.
  kbdPush("\r+65535\r");
  PromptServerAndPort();
  EXPECT_EQ(session.irc.port, 65535);
  EXPECT_TRUE(session.serverTls);
  Caller();
  kbdPush("\r6667\r");
  PromptServerAndPort();
  EXPECT_NE(Caller().find("=> IRC Port to use [" + kHigh + "+65535" + kDoor + "]: "), std::string::npos);
  EXPECT_EQ(session.irc.port, 6667);
  EXPECT_FALSE(session.serverTls);
  kbdPush("\r665350\r");
  PromptServerAndPort();
  EXPECT_EQ(session.irc.port, 6667);
  kbdPush("\rab\r");
  PromptServerAndPort();
  EXPECT_EQ(session.irc.port, 65535);
}

}  // namespace
