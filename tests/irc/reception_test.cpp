// Reception: raw server bytes in, exact display and exact bytes sent back;
// lines split across receives, PING/ERROR anywhere, hostile and odd input,
// and PollServer's erase and redraw of the caller's typed line.
#include "irc/reception.h"

#include <cstring>

#include "tests/irc/irc_test_support.h"

class Reception : public IrcTest {
 protected:
  // Only a pointer is passed, so the received text ends at its first zero byte. The returned
  // string is everything shown for it.
  std::string Dispatch(const std::string& received) { return DispatchReceived(received.c_str()); }
};

namespace {
const std::string kChanMsg = ":joe!j@h PRIVMSG #chat :hello\r\n";
const std::string kChanMsgShown = kNick + "<joe> " + kN + "hello\r\n";
// Shown for each PING answered, whatever its argument. The PONG itself is checked through Sent().
const std::string kPongShown = kDoor + "=> PING from the server? PONG!\r\n" + kN;
}  // namespace

TEST_F(Reception, LinesGoToTheirFormatters) {
  // A prefix without '!' counts as a server line, even when it is the door's own nickname. A
  // prefix with '!' counts as a user, and a nickname over ten characters is shown cut to ten.
  struct Case { std::string received; std::string display; } cases[] = {
      {kChanMsg, kChanMsgShown},
      {":irc.example.net 001 Palaver :Welcome to IRC\r\n", "Welcome to IRC\r\n"},
      {":irc.example.net NOTICE Palaver :hi\r\n", "hi\r\n"},
      {":Palaver MODE Palaver :+i\r\n", "+i\r\n"},  // a bare nickname prefix is a server line
      {":abcdefghijklmnop!u@h PRIVMSG #chat :x\r\n", kNick + "<abcdefghij> " + kN + "x\r\n"},  // long nicks are users
      {":irc.example.net 001\r\n", ""},  // a single space: nothing
      {":irc.example.net\r\n", ""},
      {":\r\n", ""},
      {": 001 me :x\r\n", "x\r\n"},
      {":! x\r\n", kUnknown},
      {":!\r\n", kUnknown},
      {"\r\n", ""},
      {"NOTICE AUTH :*** Looking up your hostname\r\n", kSrv + "*** NOTICE AUTH :*** Looking up your hostname\r\n" + kN},
      {"ERROR :Closing Link: bbs (Ping timeout)\r\n",
       kSrv + "*** ERROR :Closing Link: bbs (Ping timeout)\r\n" + kN + "\r\n" + kServerErrorHint},
      {"PING :3117153405\r\n", kPongShown},
  };
  for (const auto& c : cases) {
    // The leftover fragment is cleared so that no earlier case can prefix this one. Every case
    // ends in a line end, so nothing may be left over afterwards either.
    irc.carryOver[0] = 0;
    EXPECT_EQ(Dispatch(c.received), c.display) << c.received;
    EXPECT_EQ(irc.carryOver[0], 0) << c.received;
  }
}

TEST_F(Reception, PingIsAnsweredWithItsOwnArgumentWhereverItStands) {
  EXPECT_EQ(Dispatch("PING :3117153405\r\n"), kPongShown);
  EXPECT_EQ(Sent(), "PONG :3117153405\r\n");

  // A PING between chat lines is answered in place. The displays keep their order: chat, PING
  // notice, chat.
  EXPECT_EQ(Dispatch(kChanMsg + "PING :42\r\n" + kChanMsg), kChanMsgShown + kPongShown + kChanMsgShown);
  EXPECT_EQ(Sent(), "PONG :42\r\n");

  EXPECT_EQ(Dispatch("PING irc.example.net\r\n"), kPongShown);  // some servers leave out the colon
  EXPECT_EQ(Sent(), "PONG irc.example.net\r\n");

  EXPECT_EQ(Dispatch(":irc.example.net PING :tok\r\n"), kPongShown);
  EXPECT_EQ(Sent(), "PONG :tok\r\n");

  // Two PINGs in one receive get two PONGs, sent in the same order.
  EXPECT_EQ(Dispatch("PING :a\r\nPING :b\r\n"), kPongShown + kPongShown);
  EXPECT_EQ(Sent(), "PONG :a\r\nPONG :b\r\n");
}

TEST_F(Reception, ErrorAfterOtherLinesIsStillReported) {
  std::string error = "ERROR :Closing Link\r\n";
  EXPECT_EQ(Dispatch(kChanMsg + error),
            kChanMsgShown + kSrv + "*** " + error + kN + "\r\n" + kServerErrorHint);
}

TEST_F(Reception, EveryPrefixlessLineIsShownOnItsOwn) {
  EXPECT_EQ(Dispatch("NOTICE AUTH :a\r\nNOTICE AUTH :b\r\n" + kChanMsg),
            kSrv + "*** NOTICE AUTH :a\r\n" + kN + kSrv + "*** NOTICE AUTH :b\r\n" + kN + kChanMsgShown);
}

// Each input is first shown whole. It is then split at every byte from 1 to size-1, so the first
// part always leaves a fragment for the second part to complete.
TEST_F(Reception, ASplitAtAnyByteShowsTheSameAsTheWhole) {
  const std::string inputs[] = {
      kChanMsg + ":irc.example.net 332 Palaver #chat :Topic here\r\n",
      ":irc.example.net 376 Palaver :End of MOTD\r\nPING :77\r\n",
      "PING :77\r\n:x!y@z JOIN :#chat\r\n",
  };
  for (const std::string& input : inputs) {
    irc.carryOver[0] = 0;
    std::string whole = Dispatch(input);
    std::string wholeSent = Sent();
    ASSERT_FALSE(whole.empty());
    for (size_t k = 1; k < input.size(); ++k) {
      irc.carryOver[0] = 0;
      std::string first = Dispatch(input.substr(0, k));
      std::string second = Dispatch(input.substr(k));
      // The two parts together must show exactly what the whole showed and send the same PONGs. No
      // fragment may remain.
      EXPECT_EQ(first + second, whole) << "split at " << k << " of " << input;
      EXPECT_EQ(Sent(), wholeSent) << "split at " << k;
      EXPECT_EQ(irc.carryOver[0], 0);
    }
  }
}

TEST_F(Reception, AFragmentWaitsForItsCrLf) {
  // An incomplete line shows nothing and is kept verbatim in carryOver. Later receives append to
  // it ("hal" + "f" + "done"). A CR alone does not end the line; only the LF does.
  EXPECT_EQ(Dispatch(":joe!j@h PRIVMSG #chat :hal"), "");
  EXPECT_STREQ(irc.carryOver, ":joe!j@h PRIVMSG #chat :hal");
  EXPECT_EQ(Dispatch("f"), "");
  EXPECT_EQ(Dispatch("done\r"), "");
  EXPECT_EQ(Dispatch("\n"), kNick + "<joe> " + kN + "halfdone\r\n");
  EXPECT_EQ(irc.carryOver[0], 0);
  // An empty receive shows nothing and leaves carryOver empty.
  EXPECT_EQ(Dispatch(""), "");
}

TEST_F(Reception, ALoneLfEndsALine) {
  struct Case { std::string received; std::string display; } cases[] = {
      {":joe!j@h PRIVMSG #chat :hello\n", kChanMsgShown},
      {":joe!j@h PRIVMSG #chat :hello\n:joe!j@h PRIVMSG #chat :hello\r\n", kChanMsgShown + kChanMsgShown},
      {"\n\n\r\n", ""},
      {":irc.example.net 001 Palaver :Welcome\n", "Welcome\r\n"},
      {"PING :7\n", kPongShown},
  };
  for (const auto& c : cases) {
    irc.carryOver[0] = 0;
    EXPECT_EQ(Dispatch(c.received), c.display) << c.received;
    EXPECT_EQ(irc.carryOver[0], 0) << c.received;
  }
  // Of all the cases, only "PING :7\n" sent anything, and its PONG ends in CR LF.
  EXPECT_EQ(Sent(), "PONG :7\r\n");
  // Split between receives: the LF arrives alone.
  EXPECT_EQ(Dispatch(":joe!j@h PRIVMSG #chat :hello"), "");
  EXPECT_EQ(Dispatch("\n"), kChanMsgShown);
}

TEST_F(Reception, OverlongFragmentsAreCutNeverOverrun) {
  std::string head = ":joe!j@h PRIVMSG #chat :";
  EXPECT_EQ(Dispatch(head + std::string(600, 'x')), "");
  // 24 + 600 = 624 bytes still fit in the carry buffer whole.
  EXPECT_EQ(std::strlen(irc.carryOver), head.size() + 600);
  EXPECT_EQ(Dispatch(std::string(600, 'y')), "");
  // After 600 more bytes the buffer is full at sizeof - 1 bytes. strnlen bounds the scan to the
  // array.
  EXPECT_EQ(strnlen(irc.carryOver, sizeof irc.carryOver), sizeof irc.carryOver - 1);
  std::string d = Dispatch("zz\r\n");
  // Of the 600 'y' bytes, only 399 fit (1023 - 24 - 600); the other 201 are dropped. The final
  // "zz" still ends the shown text.
  EXPECT_EQ(d, kNick + "<joe> " + kN + std::string(600, 'x') + std::string(1023 - head.size() - 600, 'y') + "zz\r\n");
  // Once the cut line has been shown, the buffer is empty again and a normal line is shown as
  // usual.
  EXPECT_EQ(Dispatch(kChanMsg), kChanMsgShown);
}

TEST_F(Reception, EscapeBytesFromTheServerAreMadeVisible) {
  // Each ESC byte is shown as '^', so "\x1b[2J" appears as the harmless text "^[2J".
  EXPECT_EQ(Dispatch(":joe!j@h PRIVMSG #chat :\x1b[2J\x1b[1;1Hfake\r\n"), kNick + "<joe> " + kN + "^[2J^[1;1Hfake\r\n");
  EXPECT_EQ(Dispatch(":irc 332 me #chat :\x1b[31mred\r\n"), "Topic on #chat: " + kHl + "^[31mred\r\n" + kN);
  EXPECT_EQ(Dispatch("NOTICE \x1b\r\n"), kSrv + "*** NOTICE ^\r\n" + kN);
  EXPECT_EQ(Dispatch(":joe!j@h PRIVMSG Palaver :\x01PING \x1b\x01\r\n"),
            kSrv + "-> " + kNick + "*joe* " + kHl + "CTCP-REQ: PING ^\r\n" + kN);
  // The CTCP PING reply echoes the argument after the same change, "^" and not ESC.
  EXPECT_EQ(Sent(), ":Palaver NOTICE joe :\x01PONG ^\x01\r\n");
}

TEST_F(Reception, ManyLinesInOneReceiveAreAllShown) {
  std::string input;
  // 40 lines of 13 bytes make 520 bytes. Each line's display adds a blank line and the welcome
  // hint, so the total passes 1024 bytes and must still be complete.
  for (int i = 0; i < 40; ++i) input += ":s 376 a :b\r\n";
  ASSERT_LE(input.size(), 600u);
  std::string d = Dispatch(input);
  std::string one = "b\r\n\r\n" + kWelcomeHint;
  EXPECT_GT(d.size(), 1024u);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += one;
  EXPECT_EQ(d, expected);
}

TEST_F(Reception, ControlBytesEverywhereShowEachLineOnce) {
  const std::string inputs[] = {
      "\x01\x01\x01\r\n",
      ":\x01!\x01 \x01 \x01\r\n",
      ":joe!j@h PRIVMSG Palaver :\x01\r\n",
      ":joe!j@h \x01 \x01\r\n",
      ":irc \x01\x01\x01 x \x01\r\n",
      "\r\r\n\n\r\n",
      "\n\n\n\r\n",
      ":joe!j@h PRIVMSG\r\n",
      ":joe!j@hPRIVMSG#chat:hi\r\n",
  };
  for (const std::string& in : inputs) {
    irc.carryOver[0] = 0;
    // The same chat line follows each odd input. Its display must be the last thing shown and must
    // occur only there. So the odd input neither swallowed the chat line nor produced it twice.
    std::string d = Dispatch(in + kChanMsg);
    ASSERT_GE(d.size(), kChanMsgShown.size()) << in;
    EXPECT_EQ(d.substr(d.size() - kChanMsgShown.size()), kChanMsgShown) << in;
    EXPECT_EQ(d.find(kChanMsgShown), d.size() - kChanMsgShown.size()) << in;
  }
}

TEST_F(Reception, PrivateCtcpGoesThroughTheDispatcher) {
  EXPECT_EQ(Dispatch(":joe!j@h PRIVMSG Palaver :\x01" "CLIENTINFO\x01\r\n"),
            kSrv + "-> " + kNick + "*joe* " + kHl + "CTCP-REQ: CLIENTINFO \r\n" + kN);
  // The CLIENTINFO reply lists the queries answered: CLIENTINFO, PING, TIMELEFT, USERINFO and
  // VERSION.
  EXPECT_EQ(Sent(), ":Palaver NOTICE joe :\x01" "CLIENTINFO CLIENTINFO PING TIMELEFT USERINFO VERSION\x01\r\n");
}

// PollServer writes to the caller: a remote ANSI caller whose line is a socketpair.
class Poll : public Reception {
 protected:
  int caller = -1;  // the far end of the caller's line
  void SetUp() override {
    Reception::SetUp();
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    // Local mode off sends the door's output to ActivePort. That is fd[0], whose far end the test
    // reads as the caller.
    doorKit.LocalMode = false;
    doorKit.LocalOutput = false;
    doorKit.ActivePort = fd[0];
    caller = fd[1];
  }
  void TearDown() override {
    close(doorKit.ActivePort);
    close(caller);
    Reception::TearDown();
  }
  std::string CallerSaw() {
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = recv(caller, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST_F(Poll, NothingArrivedShowsNothing) {
  editorSetLine("abc");
  // editorSetLine echoes the typed line to the caller. Reading it here leaves only what PollServer
  // itself writes.
  CallerSaw();  // its echo
  PollServer();
  EXPECT_EQ(CallerSaw(), "");
}

TEST_F(Poll, ArrivingTextIsShownOnAClearedRowAndTheTypedLineRedrawn) {
  editorSetLine("abc");
  CallerSaw();  // its echo
  ServerSends(kChanMsg);
  PollServer();
  // The row is cleared with CR and ESC[K, the message is shown, and then the typed "abc" is
  // written again after it.
  EXPECT_EQ(CallerSaw(), "\r" ESC "[K" + kChanMsgShown + "abc");

  editorSetLine("");
  CallerSaw();  // its echo
  ServerSends(kChanMsg);
  PollServer();
  // With nothing typed, there is neither an erase nor a redraw.
  EXPECT_EQ(CallerSaw(), kChanMsgShown);
}

TEST_F(Poll, ALongTypedLineIsRedrawnFromItsVisiblePart) {
  doorKit.doorScrWidth = 20;
  editorSetLine("abcdefghijklmnopqrstuvwxy");  // 25 characters
  CallerSaw();  // its echo
  ServerSends(kChanMsg);
  PollServer();
  // Width 20 gives pages of 19 characters. The cursor after 25 characters is on the second page,
  // which starts at index 19 ('t'), so only "tuvwxy" is redrawn.
  EXPECT_EQ(CallerSaw(), "\r" ESC "[K" + kChanMsgShown + "tuvwxy");  // the page of 19 the cursor is on
}

TEST_F(Poll, AFragmentAloneLeavesTheScreenAlone) {
  editorSetLine("abc");
  CallerSaw();  // its echo
  ServerSends(":joe!j@h PRIVMSG #chat :hel");
  PollServer();
  // A fragment alone produces no display, so the typed line is not erased. The erase comes only
  // with the complete line.
  EXPECT_EQ(CallerSaw(), "");
  ServerSends("lo\r\n");
  PollServer();
  EXPECT_EQ(CallerSaw(), "\r" ESC "[K" + kChanMsgShown + "abc");
}

TEST_F(Poll, AtMost512BytesAreTakenPerPoll) {
  std::string input;
  while (input.size() < 700) input += kChanMsg;
  ServerSends(input);
  PollServer();
  std::string first = CallerSaw();
  // kChanMsg is 31 bytes, and 23 copies make 713. The first 512 bytes hold 16 whole lines (496
  // bytes) plus 16 bytes left in carryOver. The second poll takes the other 201 bytes, which
  // complete the remaining 7 lines.
  size_t complete = 512 / kChanMsg.size();
  std::string expected;
  for (size_t i = 0; i < complete; ++i) expected += kChanMsgShown;
  EXPECT_EQ(first, expected);
  EXPECT_EQ(std::strlen(irc.carryOver), 512 % kChanMsg.size());
  PollServer();
  std::string rest;
  for (size_t i = complete; i < input.size() / kChanMsg.size(); ++i) rest += kChanMsgShown;
  EXPECT_EQ(CallerSaw(), rest);
}

TEST_F(Poll, AZeroByteEndsTheReceivesData) {
  // The line after the zero byte is neither shown nor kept as a fragment.
  ServerSends(kChanMsg + std::string(1, '\0') + ":joe!j@h PRIVMSG #chat :lost\r\n");
  PollServer();
  EXPECT_EQ(CallerSaw(), kChanMsgShown);
  EXPECT_EQ(irc.carryOver[0], 0);
}

TEST_F(Poll, ATtyCallerGetsItsOwnErase) {
  doorKit.data.UserTerm = 0;
  doorKit.ansiEnabled = false;
  doorKit.doorScrWidth = 3;
  editorSetLine("ab");
  CallerSaw();  // its echo
  ServerSends(kChanMsg);
  PollServer();
  // With ANSI off, the row is erased with "\b \b" three times (here for "ab" on a three-column
  // screen) instead of ESC[K. No colour sequences are sent.
  EXPECT_EQ(CallerSaw(), "\b \b\b \b\b \b<joe> hello\r\nab");
}

// Every ESC the caller receives opens one of the door's own colour sequences
// (its slot colours, or IRC formatting turned into them), and no other
// control byte than a CR LF line end is shown.
static bool OnlyOwnEscapes(const std::string& d) {
  for (size_t i = 0; i < d.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(d[i]);
    // A CR is allowed only as the first byte of a CR LF pair, and both bytes are skipped together.
    if (b == '\r' && i + 1 < d.size() && d[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (b != 0x1b) {
      if (b < 0x20 || b == 0x7f) return false;
      continue;
    }
    size_t end = d.find('m', i);
    // An ESC must open '[' and reach its 'm' within 20 bytes.
    if (end == std::string::npos || d[i + 1] != '[' || end - i > 20) return false;
    for (size_t k = i + 2; k < end; ++k)
      if (!(d[k] == ';' || (d[k] >= '0' && d[k] <= '9'))) return false;
    i = end;
  }
  return true;
}

TEST_F(Reception, RandomServerBytesKeepEveryInvariant) {
  const char alphabet[] = ":!@ #\r\n\x01\x1b" "0123PRIVMSGJOINPINGERROR Palaver abc";
  uint32_t seed = 12345;
  // A linear congruential step with a fixed seed, so every run sees the same chunks. The comma
  // returns bits 16 to 30 of the new seed, 0 to 32767.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 3000; ++round) {
    std::string chunk;
    size_t len = 1 + next() % 80;
    // About one byte in eight is any value from 1 to 255. The others come from the alphabet of
    // IRC-like tokens.
    for (size_t i = 0; i < len; ++i) chunk += (next() % 8 == 0) ? static_cast<char>(1 + next() % 255)
                                                                : alphabet[next() % (sizeof alphabet - 1)];
    std::string d = Dispatch(chunk);
    // However the random chunks arrive, the carry buffer must keep its terminating zero inside the
    // array.
    ASSERT_LT(strnlen(irc.carryOver, sizeof irc.carryOver), sizeof irc.carryOver);
    ASSERT_TRUE(OnlyOwnEscapes(d)) << round;
    if (!d.empty()) {
      // Whatever was shown ends the caller's row or resets the colour last.
      bool endsRow = d.size() >= 2 && d.substr(d.size() - 2) == "\r\n";
      bool endsReset = d.size() >= kN.size() && d.substr(d.size() - kN.size()) == kN;
      EXPECT_TRUE(endsRow || endsReset) << round;
    }
  }
  std::string sent = Sent();
  size_t start = 0;
  // Every PONG or CTCP reply sent must end in CR LF and be at most 255 bytes, counting that line
  // end.
  while (start < sent.size()) {
    size_t end = sent.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 2 - start, 255u);
    start = end + 2;
  }
}
