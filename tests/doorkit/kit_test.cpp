// The kit's start-up defaults, its exit procedure in the exit chain, and the
// diagnostic listing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/kit.h"
#include "doorkit/output.h"
#include "doorkit/time_status.h"
#include "kit_test_support.h"
#include "platform/process.h"

using namespace kittest;

namespace {

// Clearing the exit handler before and after each test lets every test see which handler doorInit
// installs or hands back.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKit();
    platformSetExitHandler(nullptr);
    ansiInit();
  }
  void TearDown() override {
    platformSetExitHandler(nullptr);
    platformSetTimeSource(nullptr);
  }
};

// F_GETFD fails on a descriptor that is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// The message on stderr is what EXPECT_EXIT matches to prove the earlier handler still ran.
void earlierHandler() { std::fputs("earlier handler ran\n", stderr); }

// Values are set before doorInit to show that it resets them: city, last time shown and console
// attribute 0x4F all go back to their defaults.
TEST_F(KitTest, DefaultsWithoutADropFile) {
  doorKit.data.UserCity = "x";
  doorKit.doorLastTimeShown = 5;
  conSetAttr(0x4F);
  doorInit();
  EXPECT_TRUE(doorKit.LocalMode);
  EXPECT_FALSE(doorKit.LocalOutput);
  EXPECT_EQ(doorKit.doorScrWidth, 80);
  EXPECT_EQ(doorKit.doorScrHeight, 24);
  EXPECT_EQ(doorKit.ActivePort, 0);
  EXPECT_EQ(doorKit.data.UserName.view(), "local user");
  EXPECT_TRUE(doorKit.data.UserCity.empty());
  EXPECT_EQ(doorKit.data.UserTerm, 1);
  EXPECT_EQ(doorKit.doorLastTimeShown, 0);
  EXPECT_EQ(conAttr(), 0x07);
  EXPECT_EQ(doorKit.doorLastWindMin, 0);
  // Row in the high byte and column in the low byte, counted from 0: (24 << 8) | 79 is the
  // bottom-right cell of the 80x24 screen.
  EXPECT_EQ(doorKit.doorLastWindMax, (24 << 8) | 79);
  EXPECT_EQ(doorKit.doorTimeOutStart, doorKit.doorTimeStart);
  EXPECT_EQ(platformExitHandler(), doorExitProc);
  // The name bytes after the text stay zero: the record is a file format.
  uint8_t out[kDoorDataSize];
  // out[0] is the name's length, 10 for "local user", and bytes 11 to 58 after the text must stay
  // zero.
  EncodeDoorData(doorKit.data, out);
  EXPECT_EQ(out[0], 10);
  for (int i = 11; i < 59; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST_F(KitTest, ExitHandsTheChainBackAndLeavesAnInheritedLineOpen) {
  platformSetExitHandler(earlierHandler);
  doorInit();
  // If the second doorInit chained the kit to itself, doorExitProc would hand back doorExitProc
  // instead of earlierHandler.
  doorInit();  // a second start-up does not chain the kit to itself
  SocketLine line;
  // doorPortOpened stays false, so the exit leaves the descriptor open for its owner.
  doorKit.LocalMode = false;
  doorKit.ActivePort = line.door;
  doorExitProc();
  EXPECT_EQ(platformExitHandler(), earlierHandler);
  EXPECT_TRUE(isOpen(line.door));
}

TEST_F(KitTest, ExitClosesADeviceTheDoorOpened) {
  PtyLine pty;
  char name[64];
  ASSERT_EQ(ttyname_r(pty.door, name, sizeof name), 0);
  doorInit();
  int32_t h = -1;
  // The door opens the pty by its name and marks the port as opened, so doorExitProc closes it.
  ASSERT_EQ(comOpen(name, h), 0);
  doorKit.ActivePort = h;
  doorKit.doorPortOpened = true;
  doorExitProc();
  EXPECT_FALSE(isOpen(h));
}

// The status line is drawn on row 25, below the 24-row window; the exit must clear all 25 rows to
// attribute 0x07 and widen the window bottom to 25.
TEST_F(KitTest, ExitClearsTheWholeScreenWithLocalOutput) {
  doorInit();
  conWindow(1, 1, 80, 24);
  doorKit.LocalOutput = true;
  doorKit.LocalMode = false;
  doorKit.data.UserTime = 600;
  doorUpdateTime();
  doorStatusLine(true, false);
  conSetAttr(0x1E);
  conWrite("text");
  ASSERT_NE(rowText(25), "");
  doorExitProc();
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(rowText(y), "") << y;
    EXPECT_EQ(conCell(40, y).attr, 0x07);
  }
  int l, t, r, b;
  conGetWindow(l, t, r, b);
  EXPECT_EQ(b, 25);
  EXPECT_EQ(conAttr(), 0x07);
}

TEST_F(KitTest, ExitRunsInTheChainAtProgramEnd) {
  // platformExit runs the exit chain in a child process; the exit code 4 must survive and the
  // earlier handler must print its message.
  EXPECT_EXIT(
      {
        platformSetExitHandler(earlierHandler);
        doorInit();
        platformExit(4);
      },
      ::testing::ExitedWithCode(4), "earlier handler ran");
}

TEST_F(KitTest, DumpVarsListing) {
  useFakeClock();
  doorInit();
  SocketLine line;
  goRemote(line.door);
  doorKit.data.UserName = "Ann";
  doorKit.data.UserCity = "Ghent";
  doorKit.data.UserAccLev = 20;
  doorKit.data.UserTime = 600;
  doorKit.data.UserNode = 2;
  doorKit.data.UserBaud = 9600;
  doorKit.LocalOutput = false;
  doorKit.doorTimeStart = 100;
  doorKit.doorTimeNow = 160;
  doorKit.doorTimeElapsed = 60;
  doorKit.doorTimeLeft = 540;
  doorKit.doorTimeOutStart = 150;
  // The pending CR answers the pause prompt at the end of the listing. The trailing "\r\x1b[K" is
  // the prompt being erased.
  line.send("\r");  // for the pause at the end
  ASSERT_TRUE(waitReadable(line.door));
  doorDumpVars();
  // The window value 6223 is (24 << 8) | 79, shown in the listing as 1-based (80,25).
  std::string want =
      "INFORMATION ABOUT GATEKIT INTERNAL VARIABLES:\r\n\r\n"
      "DoorData.UserName   : Ann\r\n"
      "DoorData.UserCity   : Ghent\r\n"
      "DoorData.UserAccLev : 20\r\n"
      "DoorData.UserTime   : 600\r\n"
      "DoorData.UserNode   : 2\r\n"
      "DoorData.UserBaud   : 9600\r\n"
      "DoorData.UserTerm   : 1 (ANSI)\r\n"
      "\r\n"
      "LocalMode           : FALSE    LocalOutput         : FALSE\r\n"
      "ActivePort          : " + std::to_string(line.door) + "\r\n"
      "\r\n"
      "doorScrWidth        : 80\r\n"
      "doorScrHeight       : 24\r\n"
      "doorLastWindMin     : 0 (1,1)\r\n"
      "doorLastWindMax     : 6223 (80,25)\r\n"
      "doorTimeStart       : 100\r\n"
      "doorTimeNow         : 160\r\n"
      "doorTimeElapsed     : 60\r\n"
      "doorTimeLeft        : 540\r\n"
      "doorTimeOutStart    : 150\r\n"
      "\r\n"
      "[-Press ENTER or SPACE to continue-]\r\x1b[K";
  EXPECT_EQ(receive(line.caller, want.size()), want);
}

}  // namespace
