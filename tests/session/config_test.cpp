// PALAVER.CFG: defaults, flags, numbers, comments, prefix matching, the
// local-mode rule, line ends and damaged files.
#include "session/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "session_test_util.h"

namespace {

// Each test starts from reset session state and a fresh temporary home, so ReadConfig sees only
// the file the test writes there; LocalMode is false because a local session ignores some keys.
class ConfigTest : public ::testing::Test {
 protected:
  TempHome home;
  void SetUp() override {
    ResetSessionState();
    session.homeDirectory = home.dir;
    doorKit.LocalMode = false;
  }
  // Writing in binary mode passes CR and zero bytes to the parser unchanged; the result is
  // ReadConfig's, which is true whenever a file was found, even an empty one.
  bool ReadFrom(const std::string& contents, const char* name = "PALAVER.CFG") {
    std::ofstream(home.path(name), std::ios::binary) << contents;
    return ReadConfig();
  }
};

TEST_F(ConfigTest, NoFileKeepsTheDefaults) {
  // Without a file ReadConfig returns false and the defaults stay; an empty file returns true and
  // still changes nothing.
  EXPECT_FALSE(ReadConfig());
  const uint8_t defaults[kColourSlots] = {7, 15, 5, 13, 11, 3, 7, 12};
  for (int i = 0; i < kColourSlots; ++i) EXPECT_EQ(config.colours[i], defaults[i]) << i;
  EXPECT_TRUE(config.allowServerChange);
  EXPECT_EQ(doorKit.doorInputTimeout, 600);
  EXPECT_TRUE(ReadFrom(""));
  EXPECT_TRUE(config.allowServerChange);
  EXPECT_EQ(doorKit.doorInputTimeout, 600);
}

TEST_F(ConfigTest, TheFileNameIsMatchedWithoutRegardToCase) {
  EXPECT_TRUE(ReadFrom("colornormal 1\n", "palaver.cfg"));
  EXPECT_EQ(config.colours[kColourNormal], 1);
}

TEST_F(ConfigTest, ServerChangeFlag) {
  struct {
    const char* line;
    bool on;
  } cases[] = {
      {"allowserverchange on", true},      {"AllowServerChange Yes", true},
      {"ALLOWSERVERCHANGE\t1", true},      {"  ALLOWSERVERCHANGE   true  \t", true},
      {"ALLOWSERVERCHANGEYES", true},      {"ALLOWSERVERCHANGE NO", false},
      {"ALLOWSERVERCHANGE", false},        {"ALLOWSERVERCHANGE=YES", false},
      {"ALLOWSERVERCHANGE TRUEXXXXXXX", false}, {"ALLOWSERVERCHANGE YES PLEASE", false},
  };
  // The key is matched as a prefix, so "ALLOWSERVERCHANGEYES" still sets the flag on. A key with
  // no value, a value joined by "=", an overlong word or a second word all leave the flag off.
  for (const auto& c : cases) {
    // Each case starts with the flag opposite to the expected result, so a line the reader ignores
    // cannot pass by chance.
    config.allowServerChange = !c.on;
    ReadFrom(std::string(c.line) + "\n");
    EXPECT_EQ(config.allowServerChange, c.on) << c.line;
  }
}

TEST_F(ConfigTest, InputTimeoutInMinutes) {
  struct {
    const char* line;
    int32_t seconds;
  } cases[] = {
      {"INPUTTIMEOUTVALUE 5", 300},
      {"inputtimeoutvalue $A", 600},
      {"INPUTTIMEOUTVALUE x", -60},        // not a number: -1 minute, at once idle
      {"INPUTTIMEOUTVALUE 0", 0},
      {"INPUTTIMEOUTVALUE", -60},
      {"INPUTTIMEOUTVALUE 99999999", INT32_MAX},  // held within 32 bits
      {"INPUTTIMEOUTVALUE -99999999", INT32_MIN},
  };
  // Minutes become seconds: "5" gives 300, and "$A" gives 600, because "$" marks a hex number
  // ("$1f" is 31 among the colours). A value that is not a number reads as -1 minute, and a
  // product too large for 32 bits is held at the limits.
  for (const auto& c : cases) {
    doorKit.doorInputTimeout = 600;
    ReadFrom(std::string(c.line) + "\n");
    EXPECT_EQ(doorKit.doorInputTimeout, c.seconds) << c.line;
  }
}

TEST_F(ConfigTest, ColourNumbers) {
  struct {
    const char* line;
    int slot;
    uint8_t value;
  } cases[] = {
      {"COLORNORMAL 31", kColourNormal, 31},
      {"COLORNORMAL 300", kColourNormal, 44},
      {"COLORNORMAL x", kColourNormal, 255},
      {"COLORNORMALX 5", kColourNormal, 255},          // the value is "X 5"
      {"COLORNORMAL 7 ; grey", kColourNormal, 255},    // ";" inside a line is part of the value
      {"   ; COLORNORMAL 1", kColourNormal, 7},        // a comment after blanks
      {"COLORNORMAL1", kColourNormal, 1},
      {"colorhighlt $1f", kColourHighlight, 31},
      {"COLORUSERACTION 1", kColourUserAction, 1},
      {"COLORUSERNICK 2", kColourUserNick, 2},
      {"COLORUSERMESSAGE 3", kColourUserMessage, 3},
      {"COLORDOORMESSAGE 4", kColourDoorMessage, 4},
      {"COLORSERVERMESSAGE 5", kColourServerMessage, 5},
      {"COLORERRORMESSAGE 6", kColourErrorMessage, 6},
      {"COLORNORMAL 1\nCOLORNORMAL 2", kColourNormal, 2},  // the last line counts
      {"COLOR 1", kColourNormal, 7},                       // matches no key
  };
  // Config is reset for each case so that a colour left from the previous case cannot show. A
  // colour is kept in one byte: 300 gives 300 - 256 = 44, and a value that is not a number gives
  // 255, the byte form of -1. A key needs no blank before its value ("COLORNORMAL1" gives 1), and
  // "COLOR" is too short to match any key.
  for (const auto& c : cases) {
    config = ConfigState{};
    ReadFrom(std::string(c.line) + "\n");
    EXPECT_EQ(config.colours[c.slot], c.value) << c.line;
  }
}

TEST_F(ConfigTest, LocalSessionKeepsServerChangeAndTimeout) {
  // In a local session the server-change and timeout lines are skipped, while colour lines are
  // still applied.
  doorKit.LocalMode = true;
  ReadFrom("ALLOWSERVERCHANGE OFF\nINPUTTIMEOUTVALUE 1\nCOLORNORMAL 31\n");
  EXPECT_TRUE(config.allowServerChange);
  EXPECT_EQ(doorKit.doorInputTimeout, 600);
  EXPECT_EQ(config.colours[kColourNormal], 31);
}

TEST_F(ConfigTest, CharsetNamesTheCallersDefaultSet) {
  struct Case { const char* file; bool given; Charset set; } cases[] = {
      {"CHARSET UTF8\r\n", true, Charset::kUtf8},   {"charset  cp437\r\n", true, Charset::kCp437},
      {"CHARSET utf-8\r\n", true, Charset::kUtf8},  {"CHARSET ascii\r\n", true, Charset::kAscii},
      {"CHARSET KOI8\r\n", false, Charset::kCp437}, {"CHARSET\r\n", false, Charset::kCp437},
      {"CHARSET UTF8\r\nCHARSET ASCII\r\n", true, Charset::kAscii},  // the last counts
  };
  // An unknown set name or a missing value leaves charsetGiven false and the set at kCp437; when
  // several lines name a set, the last one counts.
  for (const auto& c : cases) {
    config = ConfigState{};
    EXPECT_TRUE(ReadFrom(c.file));
    EXPECT_EQ(config.charsetGiven, c.given) << c.file;
    EXPECT_EQ(config.charset, c.set) << c.file;
  }
}

TEST_F(ConfigTest, AnyLineEnd) {
  // CR LF, a lone CR, a lone LF, a blank line and a last line with no end all end a line.
  ReadFrom("COLORNORMAL 1\r\nCOLORHIGHLT 2\rCOLORUSERACTION 3\nCOLORUSERNICK 4\r\n\r\nCOLORDOORMESSAGE 5");
  EXPECT_EQ(config.colours[kColourNormal], 1);
  EXPECT_EQ(config.colours[kColourHighlight], 2);
  EXPECT_EQ(config.colours[kColourUserAction], 3);
  EXPECT_EQ(config.colours[kColourUserNick], 4);
  EXPECT_EQ(config.colours[kColourDoorMessage], 5);
}

TEST_F(ConfigTest, BinaryAndOverlongLines) {
  // The literal is split after "\x00" because otherwise "C" would extend that hex escape. "sizeof
  // raw - 1" keeps the embedded zero bytes and drops only the terminator.
  const char raw[] = "\x00\x01\xff\xfe garbage\x7f\n\x00""COLORHIGHLT 1\nCOLORNORMAL 9\n";
  std::string binary(raw, sizeof raw - 1);
  // "COLORUSERNICK 5" is 15 characters; after 250 blanks the "9" is the 266th, beyond the first
  // 255, so the value read is "5" followed by blanks.
  std::string overlong = "COLORUSERNICK 5" + std::string(250, ' ') + "9\n";  // read as its first 255
  // Here the value starts "1zzz", which is not a number, so the slot gets 255; the lines after it
  // are still read, so the rest of the long line is not taken as a new line.
  std::string huge = "COLORERRORMESSAGE 1" + std::string(100000, 'z') + "\n";
  ReadFrom(binary + overlong + huge + "COLORDOORMESSAGE 2\n");
  EXPECT_EQ(config.colours[kColourNormal], 9);
  EXPECT_EQ(config.colours[kColourHighlight], 15);  // a line beginning with a zero byte matches nothing
  EXPECT_EQ(config.colours[kColourUserNick], 5);
  EXPECT_EQ(config.colours[kColourErrorMessage], 255);
  EXPECT_EQ(config.colours[kColourDoorMessage], 2);
}

TEST_F(ConfigTest, ColourIsTheSlotsSequence) {
  ReadFrom("COLORNORMAL 31\n");
  // Colour gives the same sequence as ansiAttr for the slot's value.
  EXPECT_EQ(Colour(kColourNormal).str(), ansiAttr(31).str());
  EXPECT_FALSE(Colour(kColourNormal).empty());
  doorKit.ansiEnabled = false;
  EXPECT_TRUE(Colour(kColourNormal).empty());  // a plain-text caller gets no sequences
}

TEST(ConfigSample, ShippedFileHoldsEveryDefault) {
  ResetSessionState();
  doorKit.LocalMode = false;
  session.homeDirectory = PALAVER_SOURCE_DIR "/data/";
  // Everything is set to non-default values first, so each default checked below must come from
  // the shipped file.
  config.allowServerChange = false;
  for (uint8_t& c : config.colours) c = 0;
  doorKit.doorInputTimeout = 0;
  ASSERT_TRUE(ReadConfig());
  const ConfigState defaults;
  for (int i = 0; i < kColourSlots; ++i) EXPECT_EQ(config.colours[i], defaults.colours[i]) << i;
  EXPECT_TRUE(config.allowServerChange);
  EXPECT_EQ(doorKit.doorInputTimeout, 600);
}

}  // namespace
