// Caller input: keys from both sources, line entry (echo, bell, default,
// no-echo), its end by hang-up, time and idleness, and line erasing.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/time_status.h"
#include "kit_test_support.h"
#include "platform/keyboard.h"

using namespace kittest;

namespace {

// Fixture for input tests: every test starts from a reset kit in remote mode on `line.door`, so
// bytes written to `line.caller` are what the door reads and its echo comes back on `line.caller`.
class InputTest : public ::testing::Test {
 protected:
  SocketLine line;
  // resetKit must come first because it wipes `doorKit`; UserTime is set before doorStartTimer,
  // the same order TimeUsedUpEndsTheEntry uses when it changes the time and restarts the timer.
  void SetUp() override {
    resetKit();
    ansiInit();
    goRemote(line.door);
    doorKit.data.UserTime = 3600;
    doorStartTimer();
  }
  // Some tests install the fake clock; putting the real time source back keeps it from reaching
  // later tests.
  void TearDown() override { platformSetTimeSource(nullptr); }
};

TEST_F(InputTest, LineEntryCases) {
  struct Case {
    const char* name;
    std::string keys;
    const char* defaultText;
    uint8_t maxLen;
    bool noEcho;
    std::string result;
    std::string echo;
  } cases[] = {
      {"bell at MaxLen, then BS", "abcdefghi\b\r", "", 8, false, "abcdefg", "abcdefgh\x07\b \b\r\n"},
      {"default on empty line", "\r", "abc", 10, false, "abc", "\r\n"},
      {"BS on empty line", "\b\bx\r", "", 10, false, "x", "x\r\n"},
      {"DEL erases like BS", "ab\x7f\r", "", 10, false, "a", "ab\b \b\r\n"},
      {"no echo", "abcd\b\r", "", 3, true, "ab", "\x07\r\n"},
      {"0 and LF ring the bell", std::string("a\0\nb\r", 5), "", 10, false, "ab", "a\x07\x07" "b\r\n"},
      {"ESC is a character", "\x1b[A\r", "", 10, false, "\x1b[A", "\x1b[A\r\n"},
  };
  // Worked example for the first case: MaxLen 8 takes "abcdefgh", the ninth key 'i' is refused
  // with a bell (\x07), BS erases 'h' with "\b \b", and CR ends the entry, so the result is 7
  // characters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.send(c.keys);
    // Starting from "junk" shows that doorReadLine replaces the buffer rather than appending to
    // it.
    ShortString s = "junk";
    uint8_t n = doorReadLine(s, c.defaultText, c.maxLen, c.noEcho);
    EXPECT_EQ(s.str(), c.result);
    EXPECT_EQ(n, c.result.size());
    // Reading exactly the expected echo length leaves any extra echo on the line, where it would
    // spoil the next case.
    EXPECT_EQ(receive(line.caller, c.echo.size()), c.echo);
  }
}

TEST_F(InputTest, LocalKeyboardIsAskedFirstAndItsExtendedKeysArriveAsTwo) {
  line.send("r");
  // The caller's byte is known to be waiting before the local keys are pushed, so reading the
  // local keys first shows the keyboard is asked first, not that the line was empty.
  ASSERT_TRUE(waitReadable(line.door));
  kbdPush(std::string("L\0H", 3));
  EXPECT_TRUE(doorKeyPressed());
  EXPECT_EQ(doorReadKey(), 'L');
  EXPECT_EQ(doorReadKey(), 0);
  EXPECT_EQ(doorReadKey(), 'H');
  EXPECT_EQ(doorReadKey(), 'r');
  EXPECT_FALSE(doorKeyPressed());

  // During line entry the extended key's 0 rings the bell, as a 0 from the line does, and the
  // following 'H' is then typed as a letter.
  kbdPush(std::string("\0H\r", 3));
  ShortString s;
  EXPECT_EQ(doorReadLine(s, "", 10, false), 1);
  EXPECT_EQ(s.str(), "H");
  EXPECT_EQ(receive(line.caller, 4), "\x07H\r\n");
}

// In local mode the echo goes to the console: row 1 shows "hi", and CR LF leaves the cursor on row
// 2. The caller's bytes are never read.
TEST_F(InputTest, LocalModeUsesOnlyTheKeyboard) {
  doorKit.LocalMode = true;
  doorKit.LocalOutput = false;
  line.send("zz\r");
  kbdPush("hi\r");
  ShortString s;
  EXPECT_EQ(doorReadLine(s, "", 10, false), 2);
  EXPECT_EQ(s.str(), "hi");
  EXPECT_EQ(rowText(1), "hi");
  EXPECT_EQ(conWhereY(), 2);
  EXPECT_EQ(receive(line.door, 3), "zz\r");  // still unread on the line
}

TEST_F(InputTest, HangUpEndsTheEntryWithAnEmptyLine) {
  line.send("partial");
  line.hangUp();
  ShortString s;
  int64_t start = platformMonotonicMs();
  // After a hang-up the typed "partial" and the default are both dropped, and the call returns at
  // once instead of waiting.
  EXPECT_EQ(doorReadLine(s, "default", 20, false), 0);
  EXPECT_TRUE(s.empty());
  EXPECT_LT(platformMonotonicMs() - start, 5000);
}

TEST_F(InputTest, ReadKeyDoesNotWaitOnADeadLine) {
  line.send("k");
  line.hangUp();
  EXPECT_EQ(doorReadKey(), 'k');  // what arrived before the hang-up still counts
  int64_t start = platformMonotonicMs();
  EXPECT_EQ(doorReadKey(), 0);
  EXPECT_LT(platformMonotonicMs() - start, 5000);
}

TEST_F(InputTest, TimeUsedUpEndsTheEntry) {
  // Each clock reading moves time on, so the read loop itself uses up the 60 units of UserTime.
  // The entry then ends empty even though "ab" was echoed.
  useFakeClock(100);  // every reading moves the clock on by 0.1 s
  doorKit.data.UserTime = 60;
  doorStartTimer();
  line.send("ab");
  ShortString s;
  EXPECT_EQ(doorReadLine(s, "", 20, false), 0);
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(doorUpdateTime());
  EXPECT_EQ(receive(line.caller, 2), "ab");
}

TEST_F(InputTest, IdleCallerIsTimedOutAndLocalKeysDoNotCount) {
  // Each reading adds a second. UserTime is large, so the 600-unit input timeout ends the entry,
  // not the time limit; doorUpdateTime still returns true.
  useFakeClock(1000);
  doorKit.data.UserTime = 100000;
  doorKit.doorInputTimeout = 600;
  doorStartTimer();
  kbdPush("sysop");
  ShortString s;
  EXPECT_EQ(doorReadLine(s, "", 20, false), 0);
  EXPECT_TRUE(doorInputTimedOut());
  EXPECT_TRUE(doorUpdateTime());
  EXPECT_EQ(receive(line.caller, 5), "sysop");
}

TEST_F(InputTest, CallerBytesMoveTheIdleBase) {
  useFakeClock();
  doorStartTimer();
  int32_t base = doorKit.doorTimeOutStart;
  advanceSeconds(100);
  // A local key seen by doorKeyPressed leaves the idle base alone; the caller's byte moves it to
  // the current time, which is 100 s later.
  kbdPush("k");
  EXPECT_TRUE(doorKeyPressed());
  EXPECT_EQ(doorKit.doorTimeOutStart, base);
  EXPECT_EQ(doorReadKey(), 'k');
  line.send("c");
  ASSERT_TRUE(waitReadable(line.door));
  EXPECT_TRUE(doorKeyPressed());
  EXPECT_EQ(doorKit.doorTimeOutStart, base + 100);
}

TEST_F(InputTest, EraseLine) {
  // With ANSI the row is erased with CR and ESC[K. Without it, "\b \b" is sent once per screen
  // column: 80 columns give 240 bytes and a width of 0 gives none.
  doorEraseLine();
  EXPECT_EQ(receive(line.caller, 4), "\r\x1b[K");

  doorKit.data.UserTerm = 0;
  doorKit.ansiEnabled = false;
  doorEraseLine();
  std::string tty;
  for (int i = 0; i < 80; ++i) tty += "\b \b";
  EXPECT_EQ(receive(line.caller, 240), tty);
  doorKit.doorScrWidth = 0;
  doorEraseLine();
  EXPECT_EQ(receive(line.caller), "");

  doorKit.LocalMode = true;
  doorEraseLine();  // local: a bare CR, nothing on the line
  EXPECT_EQ(receive(line.caller), "");
}

}  // namespace
