// Lines sent to the server: every line form, the prefixed-line rule, the
// current-channel star, the nickname filter and the 255-character limit.
#include "irc/outgoing.h"

#include "tests/irc/irc_test_support.h"
#include "util/text_helpers.h"

using Outgoing = IrcTest;

// A nickname longer than ten characters goes to the server whole: all 14 characters of
// "ABCDEFGHIJKLMN". Both the session nickname and the previous nickname keep only the first ten,
// "ABCDEFGHIJ".
TEST_F(Outgoing, NickSendsTheWholeArgumentKeepsTenAndWritesTheNodeFile) {
  SendNick(ShortString("Joe"));
  EXPECT_EQ(Sent(), "NICK :Joe\r\n");
  EXPECT_EQ(session.irc.nickname.view(), "Joe");
  EXPECT_EQ(irc.previousNickname.view(), "Joe");
  EXPECT_TRUE(NodeFileExists());

  SendNick(ShortString("ABCDEFGHIJKLMN"));
  EXPECT_EQ(Sent(), "NICK :ABCDEFGHIJKLMN\r\n");
  EXPECT_EQ(session.irc.nickname.view(), "ABCDEFGHIJ");
  EXPECT_EQ(irc.previousNickname.view(), "ABCDEFGHIJ");
}

TEST_F(Outgoing, UserPartQuitPong) {
  SendUser();
  EXPECT_EQ(Sent(), "USER door bbs.example.org irc.example.net :John Smith\r\n");

  SendPart();
  EXPECT_EQ(Sent(), "PART #chat\r\n");
  EXPECT_EQ(session.irc.channel.view(), "#chat");  // only the server's answer changes it
  // With no current channel, PART has nothing to leave, and no line is sent at all.
  session.irc.channel = "";
  SendPart();
  EXPECT_EQ(Sent(), "");

  SendPong(":3117153405");
  EXPECT_EQ(Sent(), "PONG :3117153405\r\n");
  // The PONG argument is sent as given. When it already ends in CR LF, that line end is not
  // doubled.
  SendPong("irc.example.net\r\n");
  EXPECT_EQ(Sent(), "PONG irc.example.net\r\n");
}

TEST_F(Outgoing, QuitDeletesTheNodeFileFirstAndSaysLeavingWithoutReason) {
  SendNick(ShortString("Palaver"));
  Sent();
  ASSERT_TRUE(NodeFileExists());
  // An empty reason becomes "Leaving". The node file that SendNick created is gone after the QUIT.
  SendQuit(ShortString(""));
  EXPECT_EQ(Sent(), "QUIT :Leaving\r\n");
  EXPECT_FALSE(NodeFileExists());
  SendQuit(ShortString("Time for bed"));
  EXPECT_EQ(Sent(), "QUIT :Time for bed\r\n");
}

TEST_F(Outgoing, JoinPutsHashInFrontUnlessHashOrAt) {
  // Only a leading '#' or '@' is kept as it is. Any other name, even "&local", gets a '#' in
  // front. A second word is sent as a trailing parameter after a colon.
  struct Case { const char* name; const char* line; } cases[] = {
      {"chat", ":Palaver JOIN #chat\r\n"},
      {"#chat", ":Palaver JOIN #chat\r\n"},
      {"@ops", ":Palaver JOIN @ops\r\n"},
      {"&local", ":Palaver JOIN #&local\r\n"},
      {"#chat secret", ":Palaver JOIN #chat :secret\r\n"},
  };
  for (const auto& c : cases) {
    SendJoin(ShortString(c.name));
    EXPECT_EQ(Sent(), c.line) << c.name;
  }
}

TEST_F(Outgoing, CtcpReplyIsAPrefixedNotice) {
  SendCtcpReply(ShortString("joe"), ShortString("VERSION"), ShortString("some text"));
  EXPECT_EQ(Sent(), ":Palaver NOTICE joe :\x01VERSION some text\x01\r\n");
  // A long text is shortened so that the closing byte 1 and CR LF stay.
  SendCtcpReply(ShortString("joe"), ShortString("PONG"), ShortString(std::string(250, '9')));
  // The fixed head ":Palaver NOTICE joe :\x01PONG " is 27 bytes and the tail "\x01\r\n" is 3. That
  // leaves 225 of the 250 nines, for 255 bytes in all.
  std::string line = Sent();
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line.substr(0, 28), ":Palaver NOTICE joe :\x01PONG 9");
  EXPECT_EQ(line.substr(252), "\x01\r\n");
}

TEST_F(Outgoing, BuildPrefixedLineInsertsTheColonAfterTheNthSpace) {
  std::string spaces25;
  for (int i = 0; i < 25; ++i) spaces25 += "w ";
  // spaces25 is "w " 25 times, 50 bytes. With n=20 the colon goes in at index 40, right after the
  // 20th space. With n=21 no colon is added at all. A text with fewer spaces than n, or n=0, is
  // only prefixed.
  struct Case { std::string text; int n; std::string line; } cases[] = {
      {"PRIVMSG #chat hello world", 2, ":Palaver PRIVMSG #chat :hello world\r\n"},
      {"PRIVMSG #c   spaced", 2, ":Palaver PRIVMSG #c :  spaced\r\n"},
      {"WHOIS joe", 2, ":Palaver WHOIS joe\r\n"},
      {"WHO ", 2, ":Palaver WHO \r\n"},
      {"AWAY gone home", 1, ":Palaver AWAY :gone home\r\n"},
      {"AWAY", 0, ":Palaver AWAY\r\n"},
      {"VERSION a b", 0, ":Palaver VERSION a b\r\n"},
      {"PRIVMSG joe", 2, ":Palaver PRIVMSG joe\r\n"},
      {spaces25, 21, ":Palaver " + spaces25 + "\r\n"},  // only 20 spaces are counted
      {spaces25, 20, ":Palaver " + spaces25.substr(0, 40) + ":" + spaces25.substr(40) + "\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildPrefixedLine(ShortString(c.text), c.n).str(), c.line) << c.text << " n=" << c.n;
}

TEST_F(Outgoing, NoLineIsLongerThan255WithItsCrLf) {
  // The text is 14 + 300 = 314 bytes. The line is cut to 255 bytes: the 24-byte head, 229 'x', and
  // the CR LF kept as the last two bytes.
  std::string text = "PRIVMSG #chat " + std::string(300, 'x');
  ShortString line = BuildPrefixedLine(ShortString(text), 2);
  EXPECT_EQ(line.size(), 255);
  EXPECT_EQ(line.view().substr(0, 24), ":Palaver PRIVMSG #chat :");
  EXPECT_EQ(line.view().substr(253), "\r\n");

  // "NICK :" plus 255 bytes plus CR LF would be 263 bytes. It is cut to 255 with CR LF still last.
  // QUIT below is cut the same way.
  SendNick(ShortString(std::string(255, 'N')));
  std::string sent = Sent();
  EXPECT_EQ(sent.size(), 255u);
  EXPECT_EQ(sent.substr(253), "\r\n");

  SendQuit(ShortString(std::string(255, 'q')));
  sent = Sent();
  EXPECT_EQ(sent.size(), 255u);
  EXPECT_EQ(sent.substr(0, 7), "QUIT :q");
  EXPECT_EQ(sent.substr(253), "\r\n");
}

TEST_F(Outgoing, ExpandCurrentChannelReplacesTheFirstStarBeforeAnyHash) {
  // A star is replaced only when no '#' comes before it, and only the first star is replaced. With
  // no current channel the star is simply removed, so "* joe" becomes " joe".
  struct Case { const char* channel; const char* text; const char* result; } cases[] = {
      {"#chat", "* bye all", "#chat bye all"},
      {"#chat", "#other *", "#other *"},
      {"#chat", "* *", "#chat *"},
      {"#chat", "no star", "no star"},
      {"#chat", "joe * :x #y", "joe #chat :x #y"},
      {"", "*", ""},
      {"", "* joe", " joe"},
  };
  for (const auto& c : cases) {
    session.irc.channel = c.channel;
    EXPECT_EQ(ExpandCurrentChannel(ShortString(c.text)).str(), c.result) << c.text;
  }
}

TEST_F(Outgoing, FilterNicknameKeepsOnlyNicknameCharacters) {
  EXPECT_EQ(FilterNickname("Joe|Away 2"), "JoeAway2");
  // Spaces are turned into underscores first, so they survive the filter as '_'. The filter itself
  // drops spaces, as the line above shows.
  EXPECT_EQ(FilterNickname(ReplaceChar("Joe Smith", ' ', '_').view()), "Joe_Smith");
  EXPECT_EQ(FilterNickname("{a}-[b]^_`\\9"), "{a}-[b]^_`\\9");
  EXPECT_EQ(FilterNickname("~x.y|z @!\x7f\xe9\x01"), "xyz");
  EXPECT_EQ(FilterNickname(std::string(40, 'a')).size(), 40);  // not shortened here
}

TEST_F(Outgoing, SendsOnAClosedSocketAreLostQuietly) {
  // With the socket closed and marked -1, each send returns normally and writes nothing.
  close(irc.serverSocket);
  irc.serverSocket = -1;
  SendUser();
  SendPong(":x");
  SendJoin(ShortString("chat"));
  EXPECT_EQ(Sent(), "");
}
