// The current channel's nicknames from scripted server lines, and Tab
// completion from them.
#include "irc/nick_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doorkit/line_editor.h"
#include "irc/nick_completion.h"
#include "irc/reception.h"
#include "irc_test_support.h"

namespace {

class NickList : public IrcTest {
 protected:
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (int i = 0; i < nickList.count; ++i) v.emplace_back(nickList.nicks[i].text, nickList.nicks[i].len);
    std::sort(v.begin(), v.end());
    return v;
  }
  void Receive(const std::string& lines) { DispatchReceived(lines.c_str()); }
  void Joined() {
    Receive(":Palaver!door@bbs JOIN :#chat\r\n"
            ":irc.example.net 353 Palaver = #chat :Palaver @Op +voiced alice Bob\r\n"
            ":irc.example.net 366 Palaver #chat :End of /NAMES list.\r\n");
  }
  // Types `keys` and presses Tab `tabs` times.
  std::string Complete(const std::string& keys, int tabs) {
    editorReset();
    for (char k : keys) editorByte(k, false, 0);
    for (int i = 0; i < tabs; ++i) CompleteNickname();
    return lineEditor.text.str();
  }
};

TEST_F(NickList, FollowsTheServersLines) {
  Joined();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bob", "Op", "Palaver", "alice", "voiced"}));
  Receive(":carol!c@h JOIN #chat\r\n"
          ":dave!d@h JOIN #elsewhere\r\n"  // another channel: not ours
          ":alice!a@h PART #chat :bye\r\n"
          ":Op!o@h KICK #chat voiced :out\r\n"
          ":bob!b@h NICK :robert\r\n"  // nicknames compare without case
          ":carol!c@h QUIT :gone\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Op", "Palaver", "robert"}));
  Receive(":zed!z@h JOIN :#CHAT\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Op", "Palaver", "robert", "zed"}));
  Receive(":irc.example.net 353 Palaver @ #other :x y z\r\n");  // names of another channel
  EXPECT_EQ(nickList.count, 4);
  // Our own JOIN of another channel starts a new list; our own PART or KICK empties it.
  Receive(":Palaver!door@bbs JOIN #two\r\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Palaver"}));
  Receive(":Palaver!door@bbs PART #two\r\n");
  EXPECT_EQ(nickList.count, 0);
  Joined();
  Receive(":Op!o@h KICK #chat Palaver :out\r\n");
  EXPECT_EQ(nickList.count, 0);
  EXPECT_TRUE(nickList.channel.empty());
}

TEST_F(NickList, IrcComparesWithoutCase) {
  EXPECT_TRUE(IrcEqual("Nick[a]\\~", "nick{A}|^"));
  EXPECT_FALSE(IrcEqual("nick", "nicks"));
}

TEST_F(NickList, TabCompletesTheWordBeforeTheCursor) {
  Joined();
  Receive(":alfred!a@h JOIN #chat\r\n");
  EXPECT_EQ(Complete("b", 1), "Bob: ");  // at the start of the line
  EXPECT_EQ(Complete("hi BO", 1), "hi Bob");
  EXPECT_EQ(Complete("hi x", 1), "hi x");  // no match: the line stays
  EXPECT_EQ(Complete("", 1), "");
  EXPECT_EQ(Complete("pal", 1), "pal");  // never the caller's own nickname
  // Several matches: Tab again takes the next, round to the first.
  EXPECT_EQ(Complete("hi al", 1), "hi alfred");
  EXPECT_EQ(Complete("hi al", 2), "hi alice");
  EXPECT_EQ(Complete("hi al", 3), "hi alfred");
  EXPECT_EQ(Complete("al", 2), "alice: ");
  // A key in between starts afresh from the new word.
  Complete("hi al", 1);
  editorByte(' ', false, 0);
  editorByte('b', false, 0);
  CompleteNickname();
  EXPECT_EQ(lineEditor.text.str(), "hi alfred Bob");
  // Completion in the middle of the line keeps what follows the cursor.
  EXPECT_EQ(Complete("x op\x1b[D\x1b[D\x1b[C\x1b[C", 1), "x Op");
  Complete("hello  world\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Dv", 1);
  EXPECT_EQ(lineEditor.text.str(), "hello voiced world");
}

}  // namespace
