// Numeric replies: every row of the rewriting table with the worked examples,
// replies without their colon, cuts at 255, and the state the rows change.
#include "irc/numeric.h"

#include "tests/irc/irc_test_support.h"

using Numeric = IrcTest;

namespace {
// Runs FormatNumericReply into an empty string and returns what it appended, which is the text
// shown to the caller.
std::string Format(int number, const std::string& reply) {
  std::string out;
  FormatNumericReply(number, reply, out);
  return out;
}
}  // namespace

TEST_F(Numeric, EveryRowRewritesItsText) {
  // The first word, the target such as "me", is dropped; rows such as 322 and 315 keep the rest as
  // it stands, colon included, while the named rows rewrite it. 366 adds a blank line, and 376 and
  // 422 add a blank line and the welcome hint.
  struct Case { int number; std::string reply; std::string display; } cases[] = {
      {252, "me 3 :operator(s) online\r\n", "3 operator(s) online\r\n"},
      {253, "me 1 :unknown connection(s)\r\n", "1 unknown connection(s)\r\n"},
      {254, "me 5 :channels formed\r\n", "5 channels formed\r\n"},
      {313, "me guest :is an IRC operator\r\n", "guest is an IRC operator\r\n"},
      {317, "me guest 42 :seconds idle\r\n", "guest 42 seconds idle\r\n"},
      {318, "me guest :End of /WHOIS list.\r\n", "guest End of /WHOIS list.\r\n"},
      {368, "me #one :End of channel ban list\r\n", "#one End of channel ban list\r\n"},
      {369, "me guest :End of WHOWAS\r\n", "guest End of WHOWAS\r\n"},
      {371, "me :Some info\r\n", "Some info\r\n"},
      {374, "me :End of INFO list\r\n", "End of INFO list\r\n"},
      {319, "me guest :+#one #two\r\n", "guest on channels: +#one #two\r\n"},
      {366, "me #one :End of /NAMES list.\r\n", "#one End of /NAMES list.\r\n\r\n"},
      {324, "me #one +tn\r\n", "Mode on channel #one is +tn\r\n"},
      {331, "me #one :No topic is set\r\n", "Topic on #one: " + kHl + "No topic is set\r\n" + kN},
      {332, "me #one :Hello all\r\n", "Topic on #one: " + kHl + "Hello all\r\n" + kN},
      {353, "me = #one :+guest other\r\n", "Users on #one: " + kNick + "+guest other\r\n" + kN},
      {353, "me @ #one :@op\r\n", "Users on #one: " + kNick + "@op\r\n" + kN},
      {375, "me :- irc.example.net Message of the Day -\r\n", "- irc.example.net Message of the Day -\r\n"},
      {376, "me :End of /MOTD command.\r\n", "End of /MOTD command.\r\n\r\n" + kWelcomeHint},
      {422, "me :MOTD File is missing\r\n", "MOTD File is missing\r\n\r\n" + kWelcomeHint},
      {301, "me guest :Gone\r\n", "guest is away -Gone\r\n"},
      {311, "me guest user host * :Guest User\r\n", "guest user host * (Guest User)\r\n"},
      {314, "me guest user host * :Guest User\r\n", "guest user host * (Guest User)\r\n"},
      {312, "me guest server.name :Some Info\r\n", "guest on IRC via server.name - Some Info\r\n"},
      {341, "me guest #one\r\n", "*** Inviting user guest to channel #one\r\n"},
      {351, "me 2.8.21 server.name :comment\r\n", "server.name :IRC Server version 2.8.21\r\n"},
      {1, "me :Welcome\r\n", "Welcome\r\n"},
      {322, "me #one 5 :topic\r\n", "#one 5 :topic\r\n"},
      {315, "me #one :End of list\r\n", "#one :End of list\r\n"},
      {-1, "* :*** Looking up your hostname\r\n", "*** Looking up your hostname\r\n"},
      {-1, "Palaver :+i\r\n", "+i\r\n"},
      {1, "Welcome\r\n", "Welcome\r\n"},  // no space: the whole text
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.number, c.reply), c.display) << c.number << " " << c.reply;
}

TEST_F(Numeric, RepliesWithoutTheirColonFallBackToTheGeneralRule) {
  // Without a colon these rows show only the text after the first word, as the general rule does,
  // with none of their added wording.
  struct Case { int number; const char* reply; const char* display; } cases[] = {
      {301, "me guest Gone\r\n", "guest Gone\r\n"},
      {311, "me guest user host *\r\n", "guest user host *\r\n"},
      {314, "me guest user host *\r\n", "guest user host *\r\n"},
      {312, "me guest server.name\r\n", "guest server.name\r\n"},
      {319, "me guest #one\r\n", "guest #one\r\n"},
      {331, "me #one\r\n", "#one\r\n"},
      {332, "me #one Hello\r\n", "#one Hello\r\n"},
      {353, "me = #one guest\r\n", "= #one guest\r\n"},
      {351, "me 2.8.21 server.name\r\n", "2.8.21 server.name\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.number, c.reply), c.display) << c.number;
}

TEST_F(Numeric, MotdStartAndEndOpenTheSessionOthersDoNot) {
  // serverReplied starts false from SetUp and none of these numbers sets it; the second loop
  // clears it before each number, so each of 375, 376 and 422 is proved alone.
  for (int n : {1, 2, 3, 4, 5, 251, 372}) {
    Format(n, "me :text\r\n");
    EXPECT_FALSE(irc.serverReplied) << n;
  }
  for (int n : {375, 376, 422}) {
    irc.serverReplied = false;
    Format(n, "me :text\r\n");
    EXPECT_TRUE(irc.serverReplied) << n;
  }
}

TEST_F(Numeric, RefusedNicknameIsTakenBackAndAskedForAgain) {
  for (int n : {431, 432, 433, 436, 437}) {
    irc.previousNickname = "OldNick";
    session.irc.nickname = "NewNick";
    irc.nicknameRejected = false;
    // The node file is removed first, so its presence afterwards shows that each refusal writes it
    // anew.
    std::filesystem::remove(home + "/NODEINFO.1");
    // A refusal keeps both words after the target, colon included, and adds a blank line.
    EXPECT_EQ(Format(n, "* NewNick :Nickname is already in use\r\n"), "NewNick :Nickname is already in use\r\n\r\n")
        << n;
    EXPECT_TRUE(irc.nicknameRejected) << n;
    EXPECT_EQ(session.irc.nickname.view(), "OldNick") << n;
    EXPECT_TRUE(NodeFileExists()) << n;
  }
  // During registration nothing older exists: the nickname stays, the question comes.
  irc.nicknameRejected = false;
  irc.previousNickname = "Same";
  session.irc.nickname = "Same";
  // With the previous and current nickname equal there is nothing to go back to; the flag is still
  // set so the caller is asked again.
  Format(433, "* Same :Nickname is already in use\r\n");
  EXPECT_TRUE(irc.nicknameRejected);
  EXPECT_EQ(session.irc.nickname.view(), "Same");
}

TEST_F(Numeric, UnavailableChannelIsNotARefusedNickname) {
  session.irc.nickname = "NewNick";
  irc.previousNickname = "OldNick";
  // 437 also answers for a channel: with #chat after the target nothing is flagged or taken back,
  // and the text follows the general rule.
  EXPECT_EQ(Format(437, "me #chat :Channel is temporarily unavailable\r\n"),
            "#chat :Channel is temporarily unavailable\r\n");
  EXPECT_FALSE(irc.nicknameRejected);
  EXPECT_EQ(session.irc.nickname.view(), "NewNick");
}

TEST_F(Numeric, CutWorkingTextsStillEndTheLine) {
  std::string names;
  while (names.size() < 300) names += "nickname ";
  std::string display = Format(353, "me = #one :" + names + "\r\n");
  EXPECT_EQ(display.substr(0, 15 + kNick.size()), "Users on #one: " + kNick);
  EXPECT_EQ(display.substr(display.size() - 2 - kN.size()), "\r\n" + kN);
  // The working text "= #one :..." was cut to 255, then lost its sign.
  EXPECT_EQ(display.size(), 254 - 7 + std::string("Users on #one: ").size() + kNick.size() + kN.size());

  display = Format(332, "me #one :" + std::string(300, 't') + "\r\n");
  EXPECT_EQ(display.substr(display.size() - 2 - kN.size()), "\r\n" + kN);

  display = Format(372, "me :" + std::string(300, 'm') + "\r\n");
  // The MOTD line of 300 bytes comes out as 252 bytes of text plus its line end, 254 bytes in all.
  EXPECT_EQ(display, std::string(252, 'm') + "\r\n");

  display = Format(311, "me guest user host * :" + std::string(300, 'r') + "\r\n");
  // Even when cut, the real name's closing parenthesis and the line end are kept.
  EXPECT_EQ(display.substr(display.size() - 3), ")\r\n");
}

TEST_F(Numeric, OddInputsShowSomethingSane) {
  // Empty input shows nothing at all.
  EXPECT_EQ(Format(-1, ""), "");
  // With no channel the text reads "Users on:", with no space before the colon.
  EXPECT_EQ(Format(353, "me = :\r\n"), "Users on: " + kNick + "\r\n" + kN);
  EXPECT_EQ(Format(332, "me :\r\n"), "Topic on : " + kHl + "\r\n" + kN);
  // With nothing after the colon only the empty parentheses remain, with no line end.
  EXPECT_EQ(Format(311, "me :"), "()");
  EXPECT_EQ(Format(351, "me :x\r\n"), "IRC Server version \r\n");
  // With one word the nickname is shown as "-" and that word as the server.
  EXPECT_EQ(Format(312, "me :x\r\n"), "- on IRC via x\r\n");
  EXPECT_EQ(Format(324, "me #one\r\n"), "Mode on channel #one\r\n");
}
