// The caller record's byte layout and the DOOR.SYS / DORINFOn.DEF readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/door_data.h"
#include "doorkit/drop_file.h"
#include "doorkit/kit.h"
#include "doorkit/output.h"
#include "kit_test_support.h"
#include "platform/console.h"

namespace fs = std::filesystem;
using namespace kittest;

namespace {

// Layout shown by want: name length at byte 0 and text from 1, city length at 22 and text from 23,
// access level as a 16-bit little-endian value at 59, time as 32-bit little-endian at 61, node at
// 65, baud as 32-bit little-endian at 66, terminal at 70. Every other byte must be zero.
TEST(DoorDataRecord, EncodesEveryFieldAtItsOffset) {
  DoorData d;
  d.UserName = "Ann Smith";
  d.UserCity = "Ghent";
  d.UserAccLev = 0x1234;
  d.UserTime = -2;
  d.UserNode = 7;
  d.UserBaud = 38400;
  d.UserTerm = 2;
  uint8_t out[kDoorDataSize];
  // Filling the buffer with 0xAA means any byte the encoder leaves unwritten will not match the
  // zeros in want.
  std::memset(out, 0xAA, sizeof out);
  EncodeDoorData(d, out);

  uint8_t want[kDoorDataSize] = {};
  want[0] = 9;
  std::memcpy(want + 1, "Ann Smith", 9);
  want[22] = 5;
  std::memcpy(want + 23, "Ghent", 5);
  want[59] = 0x34, want[60] = 0x12;
  // -2 as a 32-bit two's-complement value is FF FF FF FE, stored low byte first.
  want[61] = 0xFE, want[62] = 0xFF, want[63] = 0xFF, want[64] = 0xFF;
  want[65] = 7;
  // 38400 is 0x9600, so its low byte is 0x00 and the next byte is 0x96.
  want[66] = 0x00, want[67] = 0x96, want[68] = 0, want[69] = 0;
  want[70] = 2;
  EXPECT_EQ(0, std::memcmp(out, want, sizeof want));

  DoorData back;
  DecodeDoorData(out, back);
  EXPECT_EQ(back.UserName.view(), "Ann Smith");
  EXPECT_EQ(back.UserCity.view(), "Ghent");
  EXPECT_EQ(back.UserAccLev, 0x1234);
  EXPECT_EQ(back.UserTime, -2);
  EXPECT_EQ(back.UserNode, 7);
  EXPECT_EQ(back.UserBaud, 38400);
  EXPECT_EQ(back.UserTerm, 2);
}

// Length bytes of 200 and 250 are larger than their fields. Decoding clamps them to the field
// widths, 21 for the name and 36 for the city, so reads stay inside the record.
TEST(DoorDataRecord, DamagedLengthsDecodeWithinTheirFields) {
  uint8_t in[kDoorDataSize];
  std::memset(in, 'x', sizeof in);
  in[0] = 200;
  in[22] = 250;
  DoorData d;
  DecodeDoorData(in, d);
  EXPECT_EQ(d.UserName.size(), 21);
  EXPECT_EQ(d.UserCity.size(), 36);
}

// Only terminal codes 0 to 2 have names, and any other code gives UNKNOWN. Only 1 is TRUE, so 2 is
// FALSE.
TEST(DoorNames, TermAndBoolNames) {
  EXPECT_EQ(doorTermName(0), "TTY");
  EXPECT_EQ(doorTermName(1), "ANSI");
  EXPECT_EQ(doorTermName(2), "AVATAR");
  EXPECT_EQ(doorTermName(3), "UNKNOWN");
  EXPECT_EQ(doorTermName(255), "UNKNOWN");
  EXPECT_EQ(doorBoolName(1), "TRUE");
  EXPECT_EQ(doorBoolName(0), "FALSE");
  EXPECT_EQ(doorBoolName(2), "FALSE");
}

// Each test gets a fresh temporary directory for its drop files. TearDown deletes it and resets
// the exit handler, so nothing carries over to the next test.
class DropFileTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    resetKit();
    ansiInit();
    doorInit();
    char tmpl[] = "/tmp/doorkit_dropXXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place and returns that same buffer.
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir);
    platformSetExitHandler(nullptr);
  }
  // Writes the lines joined by `eol` (and one after the last when `finalEol`).
  std::string write(const std::string& name, const std::vector<std::string>& lines, const std::string& eol = "\r\n",
                    bool finalEol = true) {
    fs::path p = dir / name;
    // Binary mode writes the chosen line ends exactly as given.
    std::ofstream f(p, std::ios::binary);
    for (size_t i = 0; i < lines.size(); ++i) {
      f << lines[i];
      // With finalEol false, the file ends in the middle of its last line.
      if (finalEol || i + 1 < lines.size()) f << eol;
    }
    return p.string();
  }
};

// A complete DOOR.SYS as BBSes write it (52 lines; the reader takes 21).
std::vector<std::string> doorSys() {
  // Element i is line i+1: port on 1, baud on 2, node on 4, name on 10, city on 11, access level
  // on 15, minutes on 19, graphics mode on 20, screen height on 21.
  std::vector<std::string> l = {
      "COM1:",          "38400",     "8",     "3",          "N",  "Y",  "Y",  "Y",  "Y",
      "John Smith",     "Ghent, BE", "",      "",           "",   "100", "0", "01/01/99", "0",
      "45",             "GR",        "25"};
  for (int i = 22; i <= 52; ++i) l.push_back("0");
  return l;
}

TEST_F(DropFileTest, DoorSysFillsTheRecordAndNarrowsTheWindow) {
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", doorSys())));
  const DoorData& d = doorKit.data;
  EXPECT_FALSE(doorKit.LocalMode);
  EXPECT_TRUE(doorKit.LocalOutput);
  EXPECT_EQ(d.UserBaud, 38400);
  EXPECT_EQ(d.UserNode, 3);
  EXPECT_EQ(d.UserName.view(), "John Smith");
  EXPECT_EQ(d.UserCity.view(), "Ghent, BE");
  EXPECT_EQ(d.UserAccLev, 100);
  EXPECT_EQ(d.UserTime, 45 * 60);
  EXPECT_EQ(d.UserTerm, 1);
  EXPECT_EQ(doorKit.doorScrHeight, 25);
  EXPECT_TRUE(doorKit.ansiEnabled);
  int l, t, r, b;
  conGetWindow(l, t, r, b);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(r, 80);
  EXPECT_EQ(b, 24);
}

// CRLF, LF alone and CR alone each separate lines.
TEST_F(DropFileTest, DoorSysLineEndsOfEveryKind) {
  for (const std::string eol : {"\r\n", "\n", "\r"}) {
    doorInit();
    ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", doorSys(), eol)));
    EXPECT_EQ(doorKit.data.UserName.view(), "John Smith");
    EXPECT_EQ(doorKit.data.UserTime, 45 * 60);
    EXPECT_EQ(doorKit.doorScrHeight, 25);
  }
}

TEST_F(DropFileTest, DoorSysComZeroIsLocalWithAnsiWhateverLine20Says) {
  auto l = doorSys();
  l[0] = "com0:";
  l[19] = "NG";
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", l)));
  EXPECT_TRUE(doorKit.LocalMode);
  EXPECT_EQ(doorKit.data.UserTerm, 1);
  EXPECT_TRUE(doorKit.ansiEnabled);
}

// NG gives terminal 0 and turns off ANSI, so ansiAttr produces an empty sequence. Five minutes is
// stored as 300 seconds.
TEST_F(DropFileTest, DoorSysNgMeansTtyAndNoAnsi) {
  auto l = doorSys();
  l[19] = "NG";
  l[18] = "5";
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", l)));
  EXPECT_EQ(doorKit.data.UserTerm, 0);
  EXPECT_FALSE(doorKit.ansiEnabled);
  EXPECT_EQ(doorKit.data.UserTime, 300);
  EXPECT_EQ(ansiAttr(0x07).size(), 0);
}

// A baud line with no number stops the reading there. COM1: has already been read, so the door
// stays remote, and every later field stays zero.
TEST_F(DropFileTest, DoorSysTextOnLine2StopsTheReading) {
  auto l = doorSys();
  l[1] = "fast";
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", l)));
  const DoorData& d = doorKit.data;
  EXPECT_FALSE(doorKit.LocalMode);
  EXPECT_EQ(d.UserBaud, 0);
  EXPECT_EQ(d.UserNode, 0);
  EXPECT_TRUE(d.UserName.empty());
  EXPECT_TRUE(d.UserCity.empty());
  EXPECT_EQ(d.UserAccLev, 0);
  EXPECT_EQ(d.UserTime, 0);
  EXPECT_EQ(d.UserTerm, 0);
  EXPECT_TRUE(doorKit.LocalOutput);
}

TEST_F(DropFileTest, DoorSysNumberFieldsSkipBlanksAndLineEnds) {
  auto l = doorSys();
  l[1] = "  \t19200 baud";  // leading blanks, rest of the line ignored
  l[3] = "";                // an empty line 4: the number comes from line 5
  l[4] = "  12";
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", l)));
  EXPECT_EQ(doorKit.data.UserBaud, 19200);
  EXPECT_EQ(doorKit.data.UserNode, 12);
  // Every later line moved up by one: line 10 ("John Smith") is read as line 9 was.
  EXPECT_EQ(doorKit.data.UserName.view(), "Ghent, BE");
}

// Values are cut to the width of their field: 258 & 0xFF = 2, 65537 & 0xFFFF = 1, and -1 as one
// byte is 255.
TEST_F(DropFileTest, DoorSysWideValuesKeepTheirLowBits) {
  auto l = doorSys();
  l[3] = "258";     // node: one byte
  l[14] = "65537";  // access level: 16 bits
  l[20] = "-1";     // screen height: one byte
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", l)));
  EXPECT_EQ(doorKit.data.UserNode, 2);
  EXPECT_EQ(doorKit.data.UserAccLev, 1);
  EXPECT_EQ(doorKit.doorScrHeight, 255);
}

// Overlong text is cut to 21 and 36 characters. The 40-digit number does not stop the reading, as
// the node and time read after it show.
TEST_F(DropFileTest, DoorSysOverlongFieldsAreCut) {
  auto l = doorSys();
  l[9] = std::string(5000, 'N');
  l[10] = std::string(300, 'C');
  l[1] = std::string(40, '1');  // a number longer than 32 characters keeps going
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", l)));
  EXPECT_EQ(doorKit.data.UserName.view(), std::string(21, 'N'));
  EXPECT_EQ(doorKit.data.UserCity.view(), std::string(36, 'C'));
  EXPECT_EQ(doorKit.data.UserNode, 3);
  EXPECT_EQ(doorKit.data.UserTime, 45 * 60);
}

TEST_F(DropFileTest, ShortFilesAndFilesWithoutLineEnds) {
  // Four lines with no line end after the last: the fields read are kept and the rest stay zero.
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", {"COM2:", "2400", "x", "4"}, "\r\n", false)));
  EXPECT_FALSE(doorKit.LocalMode);
  EXPECT_EQ(doorKit.data.UserBaud, 2400);
  EXPECT_EQ(doorKit.data.UserNode, 4);
  EXPECT_TRUE(doorKit.data.UserName.empty());
  EXPECT_EQ(doorKit.data.UserTime, 0);
  EXPECT_EQ(doorKit.data.UserTerm, 0);

  doorInit();
  // A file holding only "COM1:" with no line end still sets remote mode.
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", {"COM1:"}, "", false)));
  EXPECT_FALSE(doorKit.LocalMode);
  EXPECT_EQ(doorKit.data.UserBaud, 0);

  doorInit();
  ASSERT_TRUE(doorReadDropFile(write("DOOR.SYS", {}, "", false)));
  EXPECT_FALSE(doorKit.LocalMode);  // an empty first line is not "COM0:"
}

// Only the last part of the path picks the reader. The second open, spelled DOOR.SYS, reaches the
// lower-case file.
TEST_F(DropFileTest, NameIsTakenAfterTheLastSeparatorInAnyCase) {
  fs::create_directories(dir / "BBS" / "NODE1");
  write("BBS/NODE1/door.sys", doorSys());
  std::string path = (dir / "BBS" / "NODE1" / "door.sys").string();
  ASSERT_TRUE(doorReadDropFile(path));
  EXPECT_EQ(doorKit.data.UserName.view(), "John Smith");

  // Upper-case spelling of a lower-case file still opens it.
  doorInit();
  ASSERT_TRUE(doorReadDropFile((dir / "BBS" / "NODE1" / "DOOR.SYS").string()));
  EXPECT_EQ(doorKit.data.UserNode, 3);
}

// A file with an unknown name opens and the call succeeds, but no field is read. What remains are
// the defaults after init: local mode, terminal 1, local output, and a window ending at row 24.
TEST_F(DropFileTest, OtherNamesOpenButReadNothing) {
  ASSERT_TRUE(doorReadDropFile(write("CALLINFO.BBS", doorSys())));
  EXPECT_TRUE(doorKit.data.UserName.empty());
  EXPECT_EQ(doorKit.data.UserBaud, 0);
  EXPECT_TRUE(doorKit.LocalMode);
  EXPECT_EQ(doorKit.data.UserTerm, 1);
  EXPECT_TRUE(doorKit.LocalOutput);
  int l, t, r, b;
  conGetWindow(l, t, r, b);
  EXPECT_EQ(b, 24);
}

// A missing file makes the call fail, leaves LocalOutput false, and encodes to a record that is
// all zero bytes.
TEST_F(DropFileTest, MissingFileClearsTheRecordAndFails) {
  EXPECT_FALSE(doorReadDropFile((dir / "DOOR.SYS").string()));
  EXPECT_TRUE(doorKit.data.UserName.empty());
  EXPECT_EQ(doorKit.data.UserTerm, 0);
  EXPECT_FALSE(doorKit.LocalOutput);
  uint8_t out[kDoorDataSize];
  EncodeDoorData(doorKit.data, out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// Element i is line i+1: port on 4, speed on 5, first name on 7, last name on 8, city on 9,
// terminal on 10, access level on 11, minutes on 12.
std::vector<std::string> dorInfo() {
  return {"My BBS", "SYSOP", "", "COM1", "19200 BAUD,N,8,1", "0", "JOHN", "SMITH", "GHENT", "1", "30", "60"};
}

// The name is the first name, a space and the last name. 60 minutes becomes 3600 seconds. The file
// gives no node, so the node stays 0, and the screen height is 24.
TEST_F(DropFileTest, DorInfoFillsTheRecord) {
  ASSERT_TRUE(doorReadDropFile(write("DORINFO1.DEF", dorInfo())));
  const DoorData& d = doorKit.data;
  EXPECT_FALSE(doorKit.LocalMode);
  EXPECT_EQ(d.UserBaud, 19200);
  EXPECT_EQ(d.UserName.view(), "JOHN SMITH");
  EXPECT_EQ(d.UserCity.view(), "GHENT");
  EXPECT_EQ(d.UserTerm, 1);
  EXPECT_EQ(d.UserAccLev, 30);
  EXPECT_EQ(d.UserTime, 3600);
  EXPECT_EQ(d.UserNode, 0);
  EXPECT_EQ(doorKit.doorScrHeight, 24);
}

// With no last name there is no trailing space. The long name is cut at 21 characters: 9 + 1 + 11.
// A speed with text after the number gives that number, while "14400" alone or a non-number gives
// -1.
TEST_F(DropFileTest, DorInfoNamesAndSpeeds) {
  struct Case {
    std::string first, last, speed;
    std::string name;
    int32_t baud;
  } cases[] = {
      {"JOHN", "", "2400 BAUD", "JOHN", 2400},
      {"ALEXANDRA", "MONTGOMERY-SMITH", "9600 x", "ALEXANDRA MONTGOMERY-", 9600},
      {"J", "S", "14400", "J S", -1},
      {"J", "S", "fast line", "J S", -1},
  };
  for (const Case& c : cases) {
    auto l = dorInfo();
    l[4] = c.speed;
    l[6] = c.first;
    l[7] = c.last;
    doorInit();
    ASSERT_TRUE(doorReadDropFile(write("dorinfo3.def", l)));
    EXPECT_EQ(doorKit.data.UserName.view(), c.name) << c.first << "/" << c.last;
    EXPECT_EQ(doorKit.data.UserBaud, c.baud) << c.speed;
  }
}

// Terminal 0 means TTY with no ANSI. A port of "com0" then makes the door local, which forces
// terminal 1 and ANSI on.
TEST_F(DropFileTest, DorInfoComZeroAndTtyTerminal) {
  auto l = dorInfo();
  l[9] = "0";
  ASSERT_TRUE(doorReadDropFile(write("DORINFO1.DEF", l)));
  EXPECT_EQ(doorKit.data.UserTerm, 0);
  EXPECT_FALSE(doorKit.ansiEnabled);

  doorInit();
  ansiInit();
  l[3] = "com0";
  ASSERT_TRUE(doorReadDropFile(write("DORINFO1.DEF", l)));
  EXPECT_TRUE(doorKit.LocalMode);
  EXPECT_EQ(doorKit.data.UserTerm, 1);
  EXPECT_TRUE(doorKit.ansiEnabled);
}

// A DOOR32.SYS as BBSes write it: socket handle 7, node 2.
std::vector<std::string> door32() {
  return {"2", "7", "115200", "Sample BBS 3.20", "44", "Ann Smith", "annie", "50", "42", "1", "2"};
}

TEST_F(DropFileTest, Door32FillsTheRecordForEveryLineType) {
  struct Case {
    std::string lineType;
    bool local, telnet;
    int32_t handle;
  } cases[] = {
      {"0", true, false, -1},
      {"1", false, false, 7},
      {"2", false, true, 7},
      {"3", false, false, 7},     // a type this door does not know is still a remote line
      {"fast", false, false, -1}, // not a number: nothing read, and never local
  };
  for (const Case& c : cases) {
    auto l = door32();
    l[0] = c.lineType;
    doorInit();
    ASSERT_TRUE(doorReadDropFile(write("DOOR32.SYS", l)));
    EXPECT_EQ(doorKit.LocalMode, c.local) << c.lineType;
    EXPECT_EQ(doorKit.dropFileTelnet, c.telnet) << c.lineType;
    EXPECT_EQ(doorKit.dropFileHandle, c.handle) << c.lineType;
    if (c.lineType == "fast") continue;
    const DoorData& d = doorKit.data;
    EXPECT_EQ(d.UserBaud, 115200);
    EXPECT_EQ(d.UserName.view(), "Ann Smith");
    EXPECT_TRUE(d.UserCity.empty());
    EXPECT_EQ(d.UserAccLev, 50);
    EXPECT_EQ(d.UserTime, 42 * 60);
    EXPECT_EQ(d.UserTerm, 1);
    EXPECT_EQ(d.UserNode, 2);
    EXPECT_TRUE(doorKit.LocalOutput);
  }
}

// The real name is used when it is there, and the alias otherwise, either one cut to 21
// characters. Emulation 0 is TTY, and every other value tested gives terminal 1, with ANSI on
// whenever the terminal is not 0.
TEST_F(DropFileTest, Door32NamesEmulationsAndLineEnds) {
  struct Case {
    std::string realName, handle, emulation, eol;
    std::string name;
    uint8_t term;
  } cases[] = {
      {"Ann Smith", "annie", "0", "\r\n", "Ann Smith", 0},
      {"", "annie", "1", "\n", "annie", 1},            // no real name: the handle
      {"", "", "2", "\r\n", "", 1},                    // AVATAR shown as ANSI
      {"Ann", "annie", "3", "\n", "Ann", 1},            // RIP
      {"Ann", "annie", "4", "\r", "Ann", 1},            // MaxGraphics
      {std::string(30, 'R'), "annie", "1", "\n", std::string(21, 'R'), 1},
      {"", std::string(30, 'H'), "1", "\n", std::string(21, 'H'), 1},
  };
  for (const Case& c : cases) {
    auto l = door32();
    l[5] = c.realName;
    l[6] = c.handle;
    l[9] = c.emulation;
    doorInit();
    ASSERT_TRUE(doorReadDropFile(write("DOOR32.SYS", l, c.eol)));
    EXPECT_EQ(doorKit.data.UserName.view(), c.name) << c.realName << "/" << c.handle;
    EXPECT_EQ(doorKit.data.UserTerm, c.term) << c.emulation;
    EXPECT_EQ(doorKit.ansiEnabled, c.term != 0) << c.emulation;
    EXPECT_EQ(doorKit.data.UserNode, 2) << c.realName;
  }
}

TEST_F(DropFileTest, Door32MissingLines) {
  // Cut after each line: what was read is kept, later fields are 0 or empty.
  auto full = door32();
  for (size_t kept = 0; kept <= full.size(); ++kept) {
    std::vector<std::string> l(full.begin(), full.begin() + static_cast<long>(kept));
    doorInit();
    ASSERT_TRUE(doorReadDropFile(write("DOOR32.SYS", l, "\r\n", false)));
    const DoorData& d = doorKit.data;
    EXPECT_FALSE(doorKit.LocalMode) << kept;  // never local unless line 1 says 0
    EXPECT_EQ(doorKit.dropFileHandle, kept >= 2 ? 7 : -1) << kept;
    EXPECT_EQ(doorKit.dropFileTelnet, kept >= 1) << kept;
    EXPECT_EQ(d.UserBaud, kept >= 3 ? 115200 : 0) << kept;
    EXPECT_EQ(d.UserName.view(), kept >= 6 ? "Ann Smith" : "") << kept;
    EXPECT_EQ(d.UserAccLev, kept >= 8 ? 50 : 0) << kept;
    EXPECT_EQ(d.UserTime, kept >= 9 ? 42 * 60 : 0) << kept;
    EXPECT_EQ(d.UserNode, kept >= 11 ? 2 : 0) << kept;
  }
  // A handle that is not a number names no line.
  auto l = door32();
  // A handle that is not a number leaves it at -1, and the door stays remote.
  l[1] = "sock";
  doorInit();
  ASSERT_TRUE(doorReadDropFile(write("DOOR32.SYS", l)));
  EXPECT_EQ(doorKit.dropFileHandle, -1);
  EXPECT_FALSE(doorKit.LocalMode);
}

// The kind comes from the part of the path after the last / or \, in any case. An extra suffix, a
// name with no extension, or a trailing separator gives DropUnknown. The open below reaches
// door32.sys through the spelling Door32.SYS.
TEST_F(DropFileTest, KindsByNameInAnyCase) {
  struct Case {
    const char* path;
    DropFileKind kind;
  } cases[] = {
      {"/bbs/node1/DOOR32.SYS", DropDoor32}, {"/bbs/node1/door32.sys", DropDoor32},
      {"C:\\BBS\\Door32.Sys", DropDoor32},  {"door.sys", DropDoorSys},
      {"/x/DORINFO1.DEF", DropDorInfo},       {"/x/dorinfo3.def", DropDorInfo},
      {"/x/DOOR32.SYS.bak", DropUnknown},     {"/x/CHAIN.TXT", DropUnknown},
      {"/x/DOOR32", DropUnknown},             {"/door32.sys/", DropUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(doorDropFileKind(ShortString(c.path)), c.kind) << c.path;
  write("door32.sys", door32());
  doorInit();
  ASSERT_TRUE(doorReadDropFile((dir / "Door32.SYS").string()));
  EXPECT_EQ(doorKit.dropFileHandle, 7);
}

TEST_F(DropFileTest, SetPortAndAdoptOnlyWhenRemote) {
  // doorSetPort only stores the handle, including -1.
  doorSetPort(5);
  EXPECT_EQ(doorKit.ActivePort, 5);
  doorSetPort(-1);
  EXPECT_EQ(doorKit.ActivePort, -1);
  doorAdoptPort();  // local: nothing to take over

  PtyLine pty;
  ASSERT_GE(pty.door, 0);
  // With remote mode set, adopting the pseudo-terminal puts it in raw mode: canonical input, echo,
  // signal keys and output processing are all turned off.
  doorKit.LocalMode = false;
  doorSetPort(pty.door);
  doorAdoptPort();
  termios t{};
  ASSERT_EQ(tcgetattr(pty.door, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

}  // namespace
