// Lines from other users: every row of the command table with its display
// and state change, the field widths, and displays cut at 255 characters.
#include "irc/user_message.h"

#include "tests/irc/irc_test_support.h"

using UserMessage = IrcTest;

namespace {
std::string Handle(const std::string& line) {
  std::string out;
  // HandleUserMessage appends its display to out. The line is given without its leading colon,
  // starting at the nickname.
  HandleUserMessage(line, out);
  return out;
}
}  // namespace

// Cases worth noting: the own nickname matches in any case ("PALAVER", "palaver"). TOPIC drops
// trailing spaces. An ACTION missing its closing byte 1 is still shown, and only the last byte 1
// is removed. A QUIT without parameters and an INVITE for another nickname are unknown. A
// lowercase "join" is recognised. The own new nickname is kept to ten characters, "NewNicknam".
TEST_F(UserMessage, EveryRowShowsItsSentenceAndChangesItsState) {
  struct Case {
    // The line without its leading colon.
    std::string line;
    // The exact bytes shown to the caller, colours included.
    std::string display;
    // The session's current channel expected after the line.
    std::string channelAfter;
    // The session nickname expected after the line.
    std::string nicknameAfter;
  } cases[] = {
      {"PALAVER!door@bbs JOIN :#new\r\n", kSrv + "*** You are now talking on channel " + kHl + "#new" + kN + "\r\n",
       "#new", "Palaver"},
      {"joe!joe@host.example JOIN #chat\r\n", kSrv + "*** joe (joe@host.example) has joined channel #chat" + kN + "\r\n",
       "#chat", "Palaver"},
      {"Palaver!door@bbs PART #chat :bye\r\n", kSrv + "*** You have left channel #chat" + kN + "\r\n", "", "Palaver"},
      {"joe!j@h PART #chat :see you\r\n", kSrv + "*** joe (j@h) has left channel #chat" + kN + "\r\n", "#chat",
       "Palaver"},
      {"joe!j@h PART #chat\r\n", kSrv + "*** joe (j@h) has left channel #chat" + kN + "\r\n", "#chat", "Palaver"},
      {"joe!j@h TOPIC #chat :New topic   \r\n",
       kSrv + "*** joe has changed topic on channel #chat to \"New topic\"" + kN + "\r\n", "#chat", "Palaver"},
      {"joe!j@h MODE #chat +o Palaver\r\n",
       kSrv + "*** Mode change \"+o Palaver\" on channel #chat by joe" + kN + "\r\n", "#chat", "Palaver"},
      {"joe!j@h KICK #chat palaver :Behave\r\n",
       kSrv + "*** You have been kicked off channel #chat by joe (Behave)\r\n" + kN, "", "Palaver"},
      {"joe!j@h KICK #chat bob :Flood\r\n", kSrv + "*** bob has been kicked off channel #chat by joe (Flood)\r\n" + kN,
       "#chat", "Palaver"},
      {"joe!j@h QUIT :Quit: gone\r\n", kSrv + "*** Signoff: joe (Quit: gone)\r\n" + kN, "#chat", "Palaver"},
      {"joe!j@h INVITE Palaver :#secret\r\n",
       kSrv + "*** joe is inviting you to channel #secret\r\n" + kInvitationHint + kN, "#chat", "Palaver"},
      {"joe!j@h INVITE bob #secret\r\n", kUnknown, "#chat", "Palaver"},
      {"palaver!d@h NICK :NewNickname12\r\n", kSrv + "*** You are now known as NewNickname12\r\n" + kN, "#chat",
       "NewNicknam"},
      {"joe!j@h NICK :joseph\r\n", kSrv + "*** joe is now known as joseph\r\n" + kN, "#chat", "Palaver"},
      {"joe!j@h PRIVMSG Palaver :hi there #chat\r\n", kSrv + "-> " + kNick + "*joe* " + kHl + "hi there #chat\r\n" + kN,
       "#chat", "Palaver"},
      {"joe!j@h NOTICE Palaver :\x01VERSION x\x01\r\n",
       kSrv + "-> " + kNick + "*joe* " + kHl + "\x01VERSION x\x01\r\n" + kN, "#chat", "Palaver"},
      {"joe!j@h PRIVMSG #chat :\x01" "ACTION waves\x01\r\n", kAct + "* joe waves\r\n" + kN, "#chat", "Palaver"},
      {"joe!j@h PRIVMSG #chat :\x01" "ACTION waves\r\n", kAct + "* joe waves\r\n" + kN, "#chat", "Palaver"},
      {"joe!j@h NOTICE #chat :\x01" "ACTION a\x01 b\x01\r\n", kAct + "* joe a\x01 b\r\n" + kN, "#chat", "Palaver"},
      {"joe!j@h PRIVMSG #chat :hello all\r\n", kNick + "<joe> " + kN + "hello all\r\n", "#chat", "Palaver"},
      {"joe!j@h PRIVMSG #other :: colon\r\n", kNick + "<joe> " + kN + ": colon\r\n", "#chat", "Palaver"},
      {"joe!j@h NOTICE #chat :note\r\n", kNick + "<joe> " + kN + "note\r\n", "#chat", "Palaver"},
      {"joe!j@h WALLOPS :hey\r\n", kUnknown, "#chat", "Palaver"},
      {"joe!j@h KILL Palaver :bye\r\n", kUnknown, "#chat", "Palaver"},
      {"joe!j@h QUIT\r\n", kUnknown, "#chat", "Palaver"},  // no parameters
      {"abcdefghijkl!u@h PRIVMSG #chat :x\r\n", kNick + "<abcdefghij> " + kN + "x\r\n", "#chat", "Palaver"},
      {"joe!j@h PRIVMSG #chat\r\n", kNick + "<joe> " + kN + "\r\n", "#chat", "Palaver"},
      {"joe!" + std::string(80, 'a') + " JOIN #x\r\n",
       kSrv + "*** joe (" + std::string(56, 'a') + ") has joined channel #x" + kN + "\r\n", "#chat", "Palaver"},
      {"joe!j@h join #" + std::string(40, 'c') + "\r\n",
       kSrv + "*** joe (j@h) has joined channel #" + std::string(29, 'c') + kN + "\r\n", "#chat", "Palaver"},
  };
  for (const auto& c : cases) {
    // Channel and nickname are reset before each case, so each expectation stands alone.
    session.irc.channel = "#chat";
    session.irc.nickname = "Palaver";
    EXPECT_EQ(Handle(c.line), c.display) << c.line;
    EXPECT_EQ(session.irc.channel.view(), c.channelAfter) << c.line;
    EXPECT_EQ(session.irc.nickname.view(), c.nicknameAfter) << c.line;
  }
  // Only private PRIVMSG queries are answered. A NOTICE carrying byte 1 is shown but gets no
  // reply.
  EXPECT_EQ(Sent(), "");  // none of these is a CTCP query
}

TEST_F(UserMessage, PrivateCtcpQueriesAreAnsweredAndShownAsRequests) {
  EXPECT_EQ(Handle("joe!j@h PRIVMSG Palaver :\x01VERSION\x01\r\n"),
            kSrv + "-> " + kNick + "*joe* " + kHl + "CTCP-REQ: VERSION \r\n" + kN);
  // The private VERSION query is shown as a request and answered through a prefixed NOTICE
  // carrying kVersionText.
  EXPECT_EQ(Sent(), ":Palaver NOTICE joe :\x01VERSION " + kVersionText + "\x01\r\n");

  // A private action is a CTCP query the door does not know.
  EXPECT_EQ(Handle("joe!j@h PRIVMSG palaver :\x01" "ACTION hugs you\x01\r\n"),
            kSrv + "-> " + kNick + "*joe* " + kHl + "CTCP-REQ: ACTION hugs you\r\n" + kN);
  // The unknown ACTION gets an ERRMSG reply naming it.
  EXPECT_EQ(Sent(), ":Palaver NOTICE joe :\x01" "ERRMSG ACTION Unknown command\x01\r\n");
}

TEST_F(UserMessage, OtherColourSetsAreUsedSlotBySlot) {
  config.colours[kColourServerMessage] = 0x0A;  // light green
  config.colours[kColourNormal] = 0x17;         // grey on blue
  // The line opens with the server-message slot's sequence and closes with the normal slot's. Each
  // slot is read on its own, so changing one set changes only its part.
  EXPECT_EQ(Handle("joe!j@h QUIT :x\r\n"), ESC "[0;1;32;40m*** Signoff: joe (x)\r\n" ESC "[0;2;37;44m");
}

TEST_F(UserMessage, LongDisplaysAreCutAt255KeepingLineEndAndReset) {
  std::string topic(400, 't');
  std::string d = Handle("joe!j@h TOPIC #chat :" + topic + "\r\n");
  // The 400-byte topic is cut so the display is 255 bytes. Here the reset comes before CR LF, the
  // same order the uncut TOPIC display uses.
  EXPECT_EQ(d.size(), 255u);
  EXPECT_EQ(d.substr(d.size() - kN.size() - 2), kN + "\r\n");

  d = Handle("joe!j@h PRIVMSG Palaver :" + std::string(400, 'p') + "\r\n");
  EXPECT_EQ(d.size(), 255u);
  // For the private message, QUIT and NICK, CR LF comes before the reset. The cut keeps that order
  // too.
  EXPECT_EQ(d.substr(d.size() - kN.size() - 2), "\r\n" + kN);

  d = Handle("joe!j@h QUIT :" + std::string(400, 'q') + "\r\n");
  EXPECT_EQ(d.size(), 255u);
  EXPECT_EQ(d.substr(d.size() - kN.size() - 2), "\r\n" + kN);

  d = Handle("joe!j@h NICK :" + std::string(400, 'n') + "\r\n");
  EXPECT_EQ(d.size(), 255u);
  EXPECT_EQ(d.substr(d.size() - kN.size() - 2), "\r\n" + kN);

  // A huge victim is cut the same way.
  d = Handle("joe!j@h KICK #chat " + std::string(300, 'v') + " :r\r\n");
  // A 300-byte victim makes the display 255 bytes at most, still ending CR LF then reset.
  EXPECT_LE(d.size(), 255u);
  EXPECT_EQ(d.substr(d.size() - kN.size() - 2), "\r\n" + kN);

  // Channel messages and actions are shown whole.
  std::string text(450, 'c');
  // A 450-byte channel message and action are not cut.
  EXPECT_EQ(Handle("joe!j@h PRIVMSG #chat :" + text + "\r\n"), kNick + "<joe> " + kN + text + "\r\n");
  EXPECT_EQ(Handle("joe!j@h PRIVMSG #chat :\x01" "ACTION " + text + "\x01\r\n"),
            kAct + "* joe " + text + "\r\n" + kN);
}

TEST_F(UserMessage, KickOfOwnNicknameInOtherCaseEmptiesTheChannel) {
  // The kicked nickname is compared without regard to case, so "PALAVER" still empties the current
  // channel.
  Handle("op!o@h KICK #chat PALAVER :out\r\n");
  EXPECT_EQ(session.irc.channel.view(), "");
}

TEST_F(UserMessage, MalformedLinesDoNotCrash) {
  // Truncated, empty and control-byte lines must each still produce some display, even the empty
  // string.
  const char* lines[] = {"", "\r\n", "!", "joe!", "joe!j@h", "joe!j@h ", "joe!j@h PRIVMSG ", "joe!j@h PRIVMSG  \r\n",
                         "joe!j@h PRIVMSG Palaver :\x01", "joe!j@h PRIVMSG Palaver \x01\r\n", "joe!j@h KICK \r\n",
                         "joe!j@h TOPIC #c\r\n", "\x01!\x01 \x01 \x01\r\n"};
  for (const char* l : lines) {
    std::string d = Handle(l);
    EXPECT_FALSE(d.empty()) << l;
  }
}
