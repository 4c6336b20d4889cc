// Mentions of the caller's nickname: the highlight in channel messages and
// the bell, at most once in ten seconds and never when PALAVER.CFG says no.
#include "irc/mentions.h"

#include <gtest/gtest.h>

#include <string>

#include "irc/reception.h"
#include "irc_test_support.h"

namespace {

class Mentions : public IrcTest {
 protected:
  // The clock reads testClockSeconds through TestNow, starting at 100, so the bell's interval is
  // driven by the test alone; MentionsReset clears any bell state left from before.
  void SetUp() override {
    IrcTest::SetUp();
    MentionsReset();
    testClockSeconds = 100;
    platformSetTimeSource(TestNow);
  }
  std::string Shown(const std::string& text) {
    return DispatchReceived((":bob!b@h PRIVMSG #chat :" + text + "\r\n").c_str());
  }
  std::string H(const std::string& nick) {
    // A highlighted nickname goes back to the normal colour, which is the colour of channel
    // message text.
    return Colour(kColourHighlight).str() + nick + Colour(kColourNormal).str();
  }
};

TEST_F(Mentions, TheNicknameAsAWordIsHighlighted) {
  const std::string lead = Colour(kColourUserNick).str() + "<bob> " + Colour(kColourNormal).str();
  const std::pair<std::string, std::string> cases[] = {
      {"hi Palaver", "hi " + H("Palaver")},
      {"PALAVER: look", H("PALAVER") + ": look"},
      {"palaver, palaver!", H("palaver") + ", " + H("palaver") + "!"},
      {"Palavers and xpalaver and palaver_ are others", "Palavers and xpalaver and palaver_ are others"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    // Reset for each case so that a bell from an earlier case cannot carry over; bellDue is
    // expected exactly when some word was highlighted.
    MentionsReset();
    EXPECT_EQ(Shown(text), lead + shown + "\r\n");
    EXPECT_EQ(mentions.bellDue, shown != text);
  }
  // An action names the caller too, and returns to the action colour.
  std::string action = DispatchReceived(":bob!b@h PRIVMSG #chat :\x01" "ACTION waves at Palaver\x01\r\n");
  EXPECT_NE(action.find(Colour(kColourHighlight).str() + "Palaver" + Colour(kColourUserAction).str()),
            std::string::npos);
}

TEST_F(Mentions, TheBellRingsAtMostOnceInTenSeconds) {
  Shown("Palaver 1");
  Shown("Palaver 2");
  EXPECT_TRUE(TakeMentionBell());  // two in one receive: one bell
  EXPECT_FALSE(TakeMentionBell());
  // The third mention comes one second short of kMentionBellSeconds after the bell and rings
  // nothing; at the full interval the fourth mention rings.
  testClockSeconds += kMentionBellSeconds - 1;
  Shown("Palaver 3");
  EXPECT_FALSE(TakeMentionBell());
  testClockSeconds += 1;
  Shown("Palaver 4");
  EXPECT_TRUE(TakeMentionBell());
  Shown("nobody");
  testClockSeconds += 60;
  EXPECT_FALSE(TakeMentionBell());
}

TEST_F(Mentions, PalaverCfgTurnsTheBellOff) {
  // Both the key and its value are taken without regard to case.
  ApplyConfigLine("MENTIONBELL no");
  EXPECT_NE(Shown("Palaver").find(H("Palaver")), std::string::npos);
  EXPECT_FALSE(TakeMentionBell());
  ApplyConfigLine("mentionbell yes");
  Shown("Palaver");
  EXPECT_TRUE(TakeMentionBell());
}

TEST_F(Mentions, PollRingsTheBellAfterTheMessage) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Out of local mode the caller's output goes to ActivePort, here one end of a socketpair, so the
  // bytes can be read from the other end; the bell is the last byte, after the message.
  doorKit.LocalMode = false;
  doorKit.ActivePort = sv[0];
  ServerSends(":bob!b@h PRIVMSG #chat :Palaver?\r\n");
  PollServer();
  char buf[512];
  ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  std::string got(buf, static_cast<size_t>(n));
  EXPECT_EQ(got.back(), '\a');
  close(sv[0]);
  close(sv[1]);
}

}  // namespace
