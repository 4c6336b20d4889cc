// IRC text on the caller's screen: raw server bytes in, exact caller bytes out,
// for each character set and for ANSI and TTY callers.
#include <string>

#include "irc/formatting.h"
#include "irc/reception.h"
#include "tests/irc/irc_test_support.h"
#include "util/charset.h"

class Formatting : public IrcTest {
 protected:
  // What a channel message with `text` shows, the nick part left off.
  std::string Shown(const std::string& text) {
    std::string d = DispatchReceived((":joe!j@h PRIVMSG #chat :" + text + "\r\n").c_str());
    std::string head = doorKit.ansiEnabled ? kNick + "<joe> " + kN : "<joe> ";
    if (d.substr(0, head.size()) != head) return "unexpected head: " + d;
    return d.substr(head.size());
  }
  void Tty() {
    doorKit.ansiEnabled = false;
    doorKit.data.UserTerm = 0;
  }
};

namespace {
const std::string kBoldWhite = ESC "[0;1;37;40m";
const std::string kRed = ESC "[0;1;31;40m";  // IRC 4: light red
}  // namespace

TEST_F(Formatting, EveryCodeForAnAnsiCallerAndNoneForATtyCaller) {
  struct Case { std::string in, ansi, tty; } cases[] = {
      {"\x02" "bold\x02 plain", kBoldWhite + "bold" + kN + " plain\r\n", "bold plain\r\n"},
      {"\x03" "04hello", kRed + "hello" + kN + "\r\n", "hello\r\n"},
      {"\x03" "4,2x", ESC "[0;1;31;44mx" + kN + "\r\n", "x\r\n"},
      {"\x03" "04,02x\x03 y", ESC "[0;1;31;44mx" + kN + " y\r\n", "x y\r\n"},
      // Odd digit counts and commas: two digits at most, a comma needs a digit after it.
      {"\x03" "123", ESC "[0;1;34;40m3" + kN + "\r\n", "3\r\n"},
      {"\x03" "1,124", ESC "[0;2;30;44m4" + kN + "\r\n", "4\r\n"},
      {"\x03" ",5x", ",5x\r\n", ",5x\r\n"},
      {"\x03" "4,x", kRed + ",x" + kN + "\r\n", ",x\r\n"},
      {"\x03" "4,", kRed + "," + kN + "\r\n", ",\r\n"},
      {"\x03" "99,99x", "x\r\n", "x\r\n"},  // 99 is the default colour
      {"\x03" "52x", ESC "[0;2;31;40mx" + kN + "\r\n", "x\r\n"},        // an extended colour: the nearest
      {"\x03" "00,15x", ESC "[0;1;37;47mx" + kN + "\r\n", "x\r\n"},     // light background, no blink
      // Hex colours.
      {"\x04" "FF0000x", ESC "[0;2;31;40mx" + kN + "\r\n", "x\r\n"},
      {"\x04" "00ff00,0000FFx", ESC "[0;2;32;44mx" + kN + "\r\n", "x\r\n"},
      {"\x04" "00ff00,zz", ESC "[0;2;32;40m,zz" + kN + "\r\n", ",zz\r\n"},
      {"\x04" "zz", "zz\r\n", "zz\r\n"},
      // Attributes; monospace changes nothing on a fixed-width screen.
      {"\x1d" "it", ESC "[0;2;3;37;40mit" + kN + "\r\n", "it\r\n"},
      {"\x1f" "un", ESC "[0;2;4;37;40mun" + kN + "\r\n", "un\r\n"},
      {"\x1e" "st", ESC "[0;2;9;37;40mst" + kN + "\r\n", "st\r\n"},
      {"\x11" "mono\x11", "mono\r\n", "mono\r\n"},
      {"\x16" "rev", ESC "[0;2;30;47mrev" + kN + "\r\n", "rev\r\n"},
      {"\x03" "04,02\x16x", ESC "[0;2;34;41mx" + kN + "\r\n", "x\r\n"},
      {"\x02\x03" "02x", ESC "[0;1;34;40mx" + kN + "\r\n", "x\r\n"},  // bold is high intensity
      // Nested, unclosed, reset in the middle, codes at the end of the line.
      {"\x02" "a\x1f" "b\x02" "c\x1f" "d", kBoldWhite + "a" ESC "[0;1;4;37;40mb" ESC "[0;2;4;37;40mc" + kN + "d\r\n",
       "abcd\r\n"},
      {"\x02" "open", kBoldWhite + "open" + kN + "\r\n", "open\r\n"},
      {"\x02\x03" "04a\x0f" "b", kRed + "a" + kN + "b\r\n", "ab\r\n"},
      {"text\x02\x03" "04", "text\r\n", "text\r\n"},
      {"\x0f\x0f", "\r\n", "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.in), c.ansi) << c.in;
  Tty();
  for (const auto& c : cases) EXPECT_EQ(Shown(c.in), c.tty) << c.in;
}

TEST_F(Formatting, CharactersInEachSet) {
  struct Case { std::string in, cp437, utf8, ascii; } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\x81\xE1" "e", "Gr\xC3\xBC\xC3\x9F" "e", "Grusse"},      // UTF-8
      {"Gr\xFC\xDF" "e", "Gr\x81\xE1" "e", "Gr\xC3\xBC\xC3\x9F" "e", "Grusse"},              // Latin-1
      {"\x93hi\x94 \x80", "\"hi\" E", "\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC", "\"hi\" E"},  // Windows-1252
      {"\xE2\x82\xAC=\x80", "E=E", "\xE2\x82\xAC=\xE2\x82\xAC", "E=E"},                     // mixed in one line
      {"\xC3(", "A(", "\xC3\x83(", "A("},                                                   // invalid UTF-8
      {"\xE2\x95\x94\xE2\x95\x90 \xCE\xA3", "\xC9\xCD \xE4", "\xE2\x95\x94\xE2\x95\x90 \xCE\xA3", "+- ?"},
      {"\xE4\xB8\xAD!", "?!", "\xE4\xB8\xAD!", "?!"},
      {"a\x07" "b\x08" "c\td\x7f", "a?b?c d?", "a?b?c d?", "a?b?c d?"},                      // controls
      {"\xC2\x9B" "2J", "?2J", "?2J", "?2J"},                                              // the C1 CSI
  };
  Tty();
  for (const auto& c : cases) {
    SetCallerCharset(Charset::kCp437);
    EXPECT_EQ(Shown(c.in), c.cp437 + "\r\n") << c.in;
    SetCallerCharset(Charset::kUtf8);
    EXPECT_EQ(Shown(c.in), c.utf8 + "\r\n") << c.in;
    SetCallerCharset(Charset::kAscii);
    EXPECT_EQ(Shown(c.in), c.ascii + "\r\n") << c.in;
  }
}

TEST_F(Formatting, ColoursAndCharactersTogether) {
  SetCallerCharset(Charset::kCp437);
  EXPECT_EQ(Shown("\x03" "04Gr\xC3\xBC\xC3\x9F" "e\x0f caf\xE9"), kRed + "Gr\x81\xE1" "e" + kN + " caf\x82\r\n");
  SetCallerCharset(Charset::kUtf8);
  EXPECT_EQ(Shown("\x03" "04Gr\xC3\xBC\xC3\x9F" "e\x0f caf\xE9"),
            kRed + "Gr\xC3\xBC\xC3\x9F" "e" + kN + " caf\xC3\xA9\r\n");
}

TEST_F(Formatting, AMessageReturnsToItsOwnSlotColour) {
  // A private message's text is in the highlight colour: its formatting
  // returns there at a reset, and the line ends back in the normal colour.
  std::string d = DispatchReceived(":joe!j@h PRIVMSG Palaver :\x03" "04a\x0f" "b\x02" "c\r\n");
  EXPECT_EQ(d, kSrv + "-> " + kNick + "*joe* " + kHl + kRed + "a" + kHl + "b" + kBoldWhite + "c" + kHl + "\r\n" + kN);
}

TEST_F(Formatting, EveryKindOfServerTextIsConverted) {
  SetCallerCharset(Charset::kCp437);
  struct Case { std::string in, out; } cases[] = {
      {":J\xC3\xB6rg!j@h PRIVMSG #chat :x\r\n", kNick + "<J\x94rg> " + kN + "x\r\n"},
      {":joe!j@h QUIT :Tsch\xC3\xBC\xC3\x9F\r\n", kSrv + "*** Signoff: joe (Tsch\x81\xE1)\r\n" + kN},
      {":joe!j@h PART #chat :adi\xC3\xB3s\r\n", kSrv + "*** joe (j@h) has left channel #chat" + kN + "\r\n"},
      {":irc.example.net 332 Palaver #chat :\x02" "Caf\xC3\xA9\r\n",
       "Topic on #chat: " + kHl + kBoldWhite + "Caf\x82" + kHl + "\r\n" + kN},
      {":irc.example.net NOTICE Palaver :\xE2\x80\x9Cquoted\xE2\x80\x9D\r\n", "\"quoted\"\r\n"},
      {":irc.example.net 372 Palaver :- \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n", "- \xC9\xCD\xBB\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DispatchReceived(c.in.c_str()), c.out) << c.in;
}

TEST_F(Formatting, ALongMessageIsNeverCutInsideACharacter) {
  SetCallerCharset(Charset::kUtf8);
  for (int shift = 0; shift < 2; ++shift) {
    std::string text(shift, 'x');
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";
    std::string d = Shown(text);
    ASSERT_GE(d.size(), 2u + kN.size());
    std::string body = d.substr(0, d.find("\r\n"));
    body.erase(0, shift);
    ASSERT_FALSE(body.empty());
    for (size_t i = 0; i < body.size(); i += 2) ASSERT_EQ(body.substr(i, 2), "\xC3\xA9") << shift << " at " << i;
  }
}

TEST(IrcColours, TheSixteenAndTheNearest) {
  int expected[16] = {15, 0, 1, 2, 12, 4, 5, 6, 14, 10, 3, 11, 9, 13, 8, 7};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(IrcColourToPc(i), expected[i]) << i;
  EXPECT_EQ(IrcColourToPc(88), 0);    // black of the grey ramp
  EXPECT_EQ(IrcColourToPc(98), 15);   // white of the grey ramp
  EXPECT_EQ(IrcColourToPc(54), 14);   // bright yellow
  EXPECT_EQ(IrcColourToPc(99), -1);
  EXPECT_EQ(RgbToPc(0x5555FF), 9);
}
