// Caller output: the sequence builders' exact bytes and the routing of text
// to the caller's line and the local console.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "kit_test_support.h"
#include "platform/console.h"
#include "platform/serial.h"
#include "util/charset.h"

using namespace kittest;

namespace {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKit();
    ansiInit();
    doorKit.data.UserTerm = 1;
  }
};

TEST_F(OutputTest, ColourSequences) {
  struct Case {
    uint8_t attr;
    const char* seq;
  } cases[] = {
      {0x07, "\x1b[0;2;37;40m"}, {0x0F, "\x1b[0;1;37;40m"}, {0x1E, "\x1b[0;1;33;44m"},
      {0x4F, "\x1b[0;1;37;41m"}, {0x8C, "\x1b[5;1;31;40m"}, {0x00, "\x1b[0;2;30;40m"},
      {0xF1, "\x1b[5;2;34;47m"}, {0x36, "\x1b[0;2;33;46m"},
  };
  for (const Case& c : cases) {
    conSetAttr(0x55);
    EXPECT_EQ(ansiAttr(c.attr).str(), c.seq);
    EXPECT_EQ(conAttr(), 0x55) << "building a colour must not recolour the console";
  }
  EXPECT_EQ(ansiColor(12, 8).str(), "\x1b[5;1;31;40m");
}

TEST_F(OutputTest, CursorAndOtherBuilders) {
  EXPECT_EQ(ansiGotoXY(10, 5).str(), "\x1b[5;10H");
  EXPECT_EQ(ansiClrScr().str(), "\x1b[2J");
  EXPECT_EQ(ansiClrEol().str(), "\x1b[K");
  EXPECT_EQ(ansiUp(3).str(), "\x1b[3A");
  EXPECT_EQ(ansiDown(12).str(), "\x1b[12B");
  EXPECT_EQ(ansiRight(0).str(), "\x1b[0C");
  EXPECT_EQ(ansiLeft(65535).str(), "\x1b[65535D");
  EXPECT_EQ(ansiMusic("T120L8CDE").str(), "\x1b[MFT120L8CDE\x0e");
}

TEST_F(OutputTest, BuildersAreEmptyWithAnsiOff) {
  doorKit.ansiEnabled = false;
  conSetAttr(0x5A);
  for (const ShortString& s : {ansiAttr(0x0F), ansiColor(1, 2), ansiGotoXY(1, 1), ansiClrScr(), ansiClrEol(),
                               ansiUp(1), ansiDown(1), ansiRight(1), ansiLeft(1), ansiMusic("C")})
    EXPECT_TRUE(s.empty());
  EXPECT_EQ(conAttr(), 0x5A);
}

TEST_F(OutputTest, LocalModeWritesOnlyTheConsole) {
  SocketLine line;
  doorKit.ActivePort = line.door;  // must not be written in local mode
  doorWrite(ansiAttr(0x0E) + "hi");
  doorWriteLn(" there");
  doorWritePChar("next");
  EXPECT_EQ(rowText(1), "hi there");
  EXPECT_EQ(conCell(1, 1).attr, 0x0E);
  EXPECT_EQ(rowText(2), "next");
  EXPECT_EQ(receive(line.caller), "");
}

TEST_F(OutputTest, ConsoleShowsTextInTheColourLastRenderedNotLastBuilt) {
  // A display is built whole before it is written; text ahead of its first
  // colour must show in the colour the caller's terminal is in, as there.
  doorWrite(ansiAttr(0x07) + "a");
  ShortString later = ansiAttr(0x03) + "c";
  doorWrite("b");
  doorWrite(later);
  EXPECT_EQ(conCell(2, 1).attr, 0x07);
  EXPECT_EQ(conCell(3, 1).attr, 0x03);
}

TEST_F(OutputTest, RemoteSendsExactBytesAndEchoesOnlyWithLocalOutput) {
  SocketLine line;
  goRemote(line.door);
  std::string colour = "\x1b[0;1;33;40m";
  doorWrite(ansiAttr(0x0E) + "hello");
  EXPECT_EQ(receive(line.caller, colour.size() + 5), colour + "hello");
  EXPECT_EQ(rowText(1), "");

  doorKit.LocalOutput = true;
  doorWriteLn(ansiGotoXY(3, 2) + "row two");
  std::string want = "\x1b[2;3Hrow two\r\n";
  EXPECT_EQ(receive(line.caller, want.size()), want);
  EXPECT_EQ(rowText(2), "  row two");
  EXPECT_EQ(conWhereY(), 3);
}

TEST_F(OutputTest, TtyCallerEchoesTextUnchanged) {
  SocketLine line;
  goRemote(line.door, 0);
  doorKit.LocalOutput = true;
  doorWrite("a\x1b[1mb");
  EXPECT_EQ(receive(line.caller, 6), "a\x1b[1mb");
  EXPECT_EQ(rowText(1), "a\x1b[1mb");
}

TEST_F(OutputTest, WriteLnOfAFullStringLosesTheLineEnd) {
  SocketLine line;
  goRemote(line.door);
  doorWriteLn(ShortString(std::string(255, 'x')));
  EXPECT_EQ(receive(line.caller, 255), std::string(255, 'x'));
  doorWriteLn(ShortString(std::string(254, 'y')));
  EXPECT_EQ(receive(line.caller, 255), std::string(254, 'y') + "\r");
}

TEST_F(OutputTest, LongTextsArriveWholeAndRenderInPieces) {
  PtyLine line;
  ASSERT_GE(line.door, 0);
  goRemote(line.door);
  doorKit.LocalOutput = true;
  // Bigger than the line's buffers: the writes resume until every byte is out.
  std::string big;
  for (int i = 0; i < 60000; ++i) big += static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] { got = receive(line.caller, big.size(), 10000); });
  doorWritePChar(big.c_str());
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

TEST_F(OutputTest, PCharSequenceCutAtAPieceBoundaryStillWorks) {
  // 253 letters, then ESC [ 1 ; 3 1 m: the piece boundary falls inside it.
  std::string text(253, 'a');
  text += "\x1b[1;31mR";
  doorLocalWritePChar(text.c_str());
  int x = conWhereX() - 1, y = conWhereY();
  EXPECT_EQ(conCell(x, y).ch, 'R');
  EXPECT_EQ(conCell(x, y).attr, 0x0C);
}

TEST_F(OutputTest, AUtf8CallersTextIsKeptOnTheConsoleAsCp437Cells) {
  SetCallerCharset(Charset::kUtf8);
  doorWrite("caf\xC3");  // a character split between two writes
  doorWritePChar("\xA9 \xE2\x95\x94\xF0\x9F\x98\x80!");
  EXPECT_EQ(rowText(1), "caf\x82 \xC9?!");
  // A piece boundary of a long text inside a character.
  std::string text(253, 'a');
  text += "\xE2\x95\x90R";
  doorLocalWritePChar(text.c_str());
  int x = conWhereX() - 1, y = conWhereY();
  EXPECT_EQ(conCell(x, y).ch, 'R');
  EXPECT_EQ(conCell(x - 1, y).ch, '\xCD');
  // The caller's line gets the UTF-8 bytes themselves.
  SocketLine line;
  goRemote(line.door);
  doorKit.LocalOutput = true;
  conClrScr();
  doorWrite("\xC3\xBC");
  EXPECT_EQ(receive(line.caller), "\xC3\xBC");
  EXPECT_EQ(conCell(1, 1).ch, '\x81');
}

}  // namespace
