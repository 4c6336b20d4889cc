// The caller's line editor against a real IRC server: history, editing at the
// cursor, nickname completion, a mention's highlight and bell, and UTF-8 out.
#include <gtest/gtest.h>

#include "tests/e2e/fixture.h"

namespace e2e {
namespace {

TEST_F(SessionTest, HistoryEditingCompletionAndMentions) {
  IrcClient& observer = Observer();
  Door& door = Start(Options(1));
  Terminal& screen = door.line;
  AcceptNickname(screen, "John_Smith");
  JoinTest(screen, observer, "John_Smith");
  // Up and ENTER send the last line again.
  TerminalType(screen, "once more\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :once more")) << ClientRecent(observer);
  TerminalType(screen, "\x1b[A\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :once more")) << ClientRecent(observer);
  // Editing in the middle of the line.
  TerminalType(screen, "helo\x1b[Dl\x1b[F!\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :hello!")) << ClientRecent(observer);
  // Tab completes the other client's nickname, with ": " at the start of the line.
  TerminalType(screen, "obs\t");
  EXPECT_TRUE(TerminalWaitFor(screen, "erver: ")) << TerminalRecent(screen);
  TerminalType(screen, "hi\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :observer: hi")) << ClientRecent(observer);
  // A mention: the nickname in the highlight colour, then the bell.
  ClientSend(observer, "PRIVMSG #test :john_smith, are you there?");
  EXPECT_TRUE(TerminalWaitFor(screen, kNick + "<observer> " + kNormal + kHighlight + "john_smith" + kNormal +
                                          ", are you there?\r\n"))
      << TerminalRecent(screen);
  EXPECT_TRUE(TerminalWaitFor(screen, "\a")) << TerminalRecent(screen);
  // An e-acute typed on the caller's CP437 terminal reaches the channel as UTF-8.
  TerminalType(screen, "caf\x82\r");
  EXPECT_TRUE(ClientWaitFor(observer, " PRIVMSG #test :caf\xc3\xa9")) << ClientRecent(observer);
  TerminalType(screen, "/quit\r");
  EXPECT_EQ(WaitDoorExit(door), 0) << DoorStderr(door);
}

}  // namespace
}  // namespace e2e
