// Start-up: the switch reader, the command line, the home directory, the
// nickname from the caller's name, the IrcSession record and the banner.
#include "session/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "session_test_util.h"
#include "util/charset.h"

namespace {

class StartUpTest : public ::testing::Test {
 protected:
  // Fast death tests fork the test process directly instead of re-running the binary. Each test
  // starts from the reset session state, with the IRC port put back to the default so that port
  // cases can tell a changed port from an untouched one.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    ResetSessionState();
    session.irc.port = kDefaultIrcPort;
  }
  // Reads all switches from a ready-made command line.
  int32_t Read(const char* commandLine) {
    session.commandLine = commandLine;
    return ReadSwitches();
  }
};

// One FindSwitch case: the switch letter looked for, the whole command line, the value expected
// back, and what should remain of the line once the switch, its value and the blank after it are
// cut out.
struct SwitchCase {
  char letter;
  const char* line;
  const char* value;
  const char* rest;
};

TEST_F(StartUpTest, FindSwitchCutsTheSwitchAndItsValue) {
  const SwitchCase cases[] = {
      {'d', "-dC:\\BBS\\DOOR.SYS -p5 ", "C:\\BBS\\DOOR.SYS", "-p5 "},
      {'n', "-nJoe", "Joe", ""},
      {'n', "-nJoE -uX ", "JoE", "-uX "},                           // value keeps its case
      {'N', "-nJoe ", "Joe", ""},                                    // letter in either case
      {'n', "-NJoe ", "Joe", ""},
      {'n', "/NJoe ", "Joe", ""},
      {'n', "/nAnn -NJoe ", "Joe", "/nAnn "},                        // the "-" form wins
      {'n', "-n -uX ", "", "-uX "},                                  // empty value
      {'x', "-nJoe ", "", "-nJoe "},                                 // absent: line unchanged
      {'r', "-r\"John Smith\" -nJoe ", "John Smith", "-nJoe "},      // quoted, quotes dropped
      {'n', "-r\"John Smith\" -nJoe ", "Joe", "-r\"John Smith\" "},
      {'r', "-r\"John Smith ", "", "-r\"John Smith "},               // unclosed quote: as if inside one
      {'n', "-r\"Mary -nX\" -nJoe ", "Joe", "-r\"Mary -nX\" "},      // letter inside quotes skipped
      {'n', "-r\"Mary -nX\" ", "", "-r\"Mary -nX\" "},               // only inside quotes: absent
      {'n', "-r\"a -nX\" /nBob ", "Bob", "-r\"a -nX\" "},            // a later "/" form is taken
      {'$', "-$$1A0B ", "$1A0B", ""},
      {'h', "-sirc-hub.example.net -nJoe ", "", "-sirc-hub.example.net -nJoe "},  // a switch begins a word
      {'d', "-p/dev/ttyS0 -nJoe ", "", "-p/dev/ttyS0 -nJoe "},
      {'u', "-sirc-us.example.net -uann ", "ann", "-sirc-us.example.net "},
      {'p', "-pcom1 ", "com1", ""},                                  // not upper-cased here
  };
  // Every case rewrites the shared command line, because FindSwitch cuts the found switch out of
  // it.
  for (const SwitchCase& c : cases) {
    session.commandLine = c.line;
    EXPECT_EQ(FindSwitch(c.letter).str(), c.value) << c.letter << " in " << c.line;
    EXPECT_EQ(session.commandLine.str(), c.rest) << c.letter << " in " << c.line;
  }
}

TEST_F(StartUpTest, SwitchesFillTheIdentity) {
  // The command line has no -p switch, so the handle is -1. It has no -d switch either, so the
  // session stays local. The unknown -zzz switch is ignored.
  int32_t port = Read(
      "-hbbs.example.org -r\"Ann Lee\" -u\"ann lee\" -n\"Big Joe\" -sirc.example.net -$6668 -zzz ");
  EXPECT_EQ(port, -1);
  EXPECT_EQ(session.irc.hostname.view(), "bbs.example.org");
  EXPECT_EQ(session.irc.realname.view(), "Ann Lee");
  // The blank inside the quoted username is dropped. The blank inside the nickname becomes an
  // underscore.
  EXPECT_EQ(session.irc.username.view(), "annlee");
  EXPECT_EQ(session.irc.nickname.view(), "Big_Joe");
  EXPECT_EQ(session.irc.server.view(), "irc.example.net");
  EXPECT_EQ(session.irc.port, 6668);
  EXPECT_TRUE(doorKit.LocalMode);
}

TEST_F(StartUpTest, EarlierValuesAreNotTakenForLaterSwitches) {
  // "-NODE1" inside the drop-file path does not follow a blank, so it is not a -n switch. "-sbad"
  // sits inside quotes, so no server is set. "Smith" is left behind as an unknown word.
  Read("-dC:\\BBS-NODE1\\DOOR.SYS -r\"x -sbad\" -nJohn Smith ");
  EXPECT_EQ(session.dropFilePath.str(), "C:\\BBS-NODE1\\DOOR.SYS");
  EXPECT_EQ(session.irc.nickname.view(), "John");  // unquoted: the value ends at the blank
  EXPECT_EQ(session.irc.realname.view(), "x -sbad");
  EXPECT_TRUE(session.irc.server.empty());
}

TEST_F(StartUpTest, HyphensAndSlashesInsideValuesAreNotSwitches) {
  int32_t handle = Read("-p/dev/null -sirc-hub.example.net -$6697 -nJoe ");
  EXPECT_GE(handle, 0);  // the device, opened by its (upper-cased) name
  if (handle >= 0) close(handle);
  EXPECT_TRUE(session.dropFilePath.empty());
  EXPECT_TRUE(session.irc.hostname.empty());
  EXPECT_EQ(session.irc.server.view(), "irc-hub.example.net");
  EXPECT_EQ(session.irc.port, 6697);
  EXPECT_EQ(session.irc.nickname.view(), "Joe");
}

TEST_F(StartUpTest, IdentityValuesAreFilteredAndCut) {
  // The nickname loses the high byte and the '|'. The username loses the blank and the high byte
  // but keeps '_' and '-'.
  Read("-nJ\xF6hn|x -u\"a b\xE9_c-1\" ");
  EXPECT_EQ(session.irc.nickname.view(), "Jhnx");
  EXPECT_EQ(session.irc.username.view(), "ab_c-1");
  session = SessionState{};
  Read("-n\"J\xF6h n|x\" ");
  EXPECT_EQ(session.irc.nickname.view(), "Jh_nx");
  session = SessionState{};
  // Values are cut to their room: nickname 10, username 20, and hostname, realname and server 64,
  // 40 and 64.
  Read("-nAbcdefghijklmn -u123456789012345678901234 ");
  EXPECT_EQ(session.irc.nickname.view(), "Abcdefghij");
  EXPECT_EQ(session.irc.username.view(), "12345678901234567890");
  std::string longName(70, 'h');
  session = SessionState{};
  Read(("-h" + longName + " -r\"" + std::string(50, 'r') + "\" -s" + longName + " ").c_str());
  EXPECT_EQ(session.irc.hostname.size(), 64);
  EXPECT_EQ(session.irc.realname.size(), 40);
  EXPECT_EQ(session.irc.server.size(), 64);
}

TEST_F(StartUpTest, PortSwitch) {
  struct {
    const char* line;
    uint16_t port;
  } cases[] = {{"-$abc ", 65535}, {"-$$1A0B ", 6667}, {"-$70000 ", 4464}, {"-$ ", 6667}, {"", 6667}};
  for (const auto& c : cases) {
    session.irc.port = kDefaultIrcPort;
    Read(c.line);
    EXPECT_EQ(session.irc.port, c.port) << c.line;
  }
}

TEST_F(StartUpTest, HandleSwitchWithoutDropFile) {
  struct {
    const char* line;
    int32_t handle;
  } cases[] = {{"-p123 ", 123}, {"-p1234 ", 1234}, {"-pAUX ", -1}, {"-p ", -1}, {"-p5 ", 5}, {"-p12x ", -1}};
  for (const auto& c : cases) {
    // Full reset per case, so no drop file or opened port carries over from the last case.
    ResetSessionState();
    EXPECT_EQ(Read(c.line), c.handle) << c.line;
    EXPECT_TRUE(doorKit.LocalMode) << c.line;  // no drop file, so still a local session
    EXPECT_FALSE(doorKit.doorPortOpened) << c.line;
  }
}

// -k only changes the node once a drop file has made the session non-local.
TEST_F(StartUpTest, NodeSwitchOnlyInADoorSession) {
  Read("-k300 ");
  EXPECT_EQ(doorKit.data.UserNode, 0);  // ignored in a local session
  ResetSessionState();
  doorKit.LocalMode = false;
  Read("-k300 ");
  // The node wraps into a byte: 300 - 256 = 44. A non-numeric value gives 255, and an empty value
  // leaves the node as it was.
  EXPECT_EQ(doorKit.data.UserNode, 44);
  doorKit.data.UserNode = 9;
  Read("-kabc ");
  EXPECT_EQ(doorKit.data.UserNode, 255);
  doorKit.data.UserNode = 9;
  Read("-k ");
  EXPECT_EQ(doorKit.data.UserNode, 9);
}

TEST_F(StartUpTest, LocalOutputSwitch) {
  struct {
    const char* line;
    bool before, after;
  } cases[] = {{"-o+ ", false, true}, {"-o- ", true, false}, {"-ox ", true, false},
               {"-o++ ", true, false}, {"-o ", true, true}, {"", false, false}};
  for (const auto& c : cases) {
    doorKit.LocalOutput = c.before;
    Read(c.line);
    EXPECT_EQ(doorKit.LocalOutput, c.after) << c.line;
  }
}

TEST_F(StartUpTest, CharsetFromSwitchConfigTerminalOrLocale) {
  // The charset is picked in this order: the -c switch, then the config file's charset if given,
  // then the caller's terminal type (ANSI gives CP437, otherwise ASCII) for a door session, or the
  // LANG locale for a local one.
  struct Case { bool local; uint8_t userTerm; bool configUtf8; const char* line; const char* lang; Charset set; } cases[] = {
      {false, 1, false, "", "C.UTF-8", Charset::kCp437},           // ANSI caller
      {false, 0, false, "", "C.UTF-8", Charset::kAscii},           // TTY caller
      {false, 1, true, "", "C", Charset::kUtf8},                   // PALAVER.CFG's CHARSET
      {false, 0, true, "-cascii ", "C", Charset::kAscii},          // the switch over the file
      {false, 1, false, "-cUTF8 ", "C", Charset::kUtf8},
      {false, 1, false, "/CUTF-8 ", "C", Charset::kUtf8},
      {true, 1, true, "", "en_US.UTF-8", Charset::kUtf8},          // local: the sysop's locale
      {true, 1, false, "", "C", Charset::kAscii},
      {true, 1, false, "-cCP437 ", "C.UTF-8", Charset::kCp437},
  };
  std::string savedLang = getenv("LANG") ? getenv("LANG") : "";
  std::string savedAll = getenv("LC_ALL") ? getenv("LC_ALL") : "";
  std::string savedCtype = getenv("LC_CTYPE") ? getenv("LC_CTYPE") : "";
  // LC_ALL and LC_CTYPE would take precedence over LANG, so they are cleared for the cases and
  // restored afterwards if they were set.
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  for (const auto& c : cases) {
    ResetSessionState();
    doorKit.LocalMode = c.local;
    doorKit.data.UserTerm = c.userTerm;
    doorKit.ansiEnabled = c.userTerm != 0;
    config.charsetGiven = c.configUtf8;
    config.charset = Charset::kUtf8;
    setenv("LANG", c.lang, 1);
    Read(c.line);
    ChooseCharset();
    EXPECT_EQ(CallerCharset(), c.set) << c.line << " local " << c.local << " term " << int(c.userTerm);
  }
  // An unknown name is reported and the default kept.
  ResetSessionState();
  doorKit.LocalMode = true;
  setenv("LANG", "C.UTF-8", 1);
  // The bad -c value is still cut from the line, so the later -nJoe is read. The message appears
  // on the first console row.
  Read("-clatin1 -nJoe");
  ChooseCharset();
  EXPECT_EQ(CallerCharset(), Charset::kUtf8);
  EXPECT_EQ(session.irc.nickname, "Joe");
  EXPECT_EQ(std::string(conRowText(1)).substr(0, 64),
            "Unknown character set latin1, using UTF-8 (choose CP437, UTF8 or");
  // LANG is put back even if it was unset before, in which case it is left set to an empty string.
  setenv("LANG", savedLang.c_str(), 1);
  if (!savedAll.empty()) setenv("LC_ALL", savedAll.c_str(), 1);
  if (!savedCtype.empty()) setenv("LC_CTYPE", savedCtype.c_str(), 1);
}

TEST_F(StartUpTest, TimeSwitchCapsADoorSession) {
  struct {
    bool local;
    const char* line;
    int32_t time;
  } cases[] = {{false, "-t300 ", 300},  {false, "-t900 ", 600}, {false, "-t0 ", 600},
               {false, "-t-5 ", 600},   {false, "-tabc ", 600}, {false, "", 600},
               {true, "-t300 ", 600}};
  for (const auto& c : cases) {
    ResetSessionState();
    doorKit.LocalMode = c.local;
    doorKit.data.UserTime = 600;
    Read(c.line);
    EXPECT_EQ(doorKit.data.UserTime, c.time) << c.line << (c.local ? " local" : " door");
  }
}

// Shows what the local screen held when the program ends, so a death test can
// match the message the caller was given.
void DumpScreenAtExit() {
  // Death tests match their pattern against stderr, so the screen's text must be copied there
  // before the process exits.
  for (int y = 1; y <= console.height; ++y) {
    std::string row(conRowText(y));
    // Trailing blanks are trimmed. For an all-blank row, find_last_not_of gives npos, and npos + 1
    // wraps to 0, so the whole row is erased and skipped.
    row.erase(row.find_last_not_of(' ') + 1);
    if (!row.empty()) fprintf(stderr, "%s\n", row.c_str());
  }
}

TEST_F(StartUpTest, DeviceThatCannotBeOpenedEndsWithCode6) {
  // The exit handler is installed inside the forked child only, so the parent test process keeps
  // its own exit behaviour.
  EXPECT_EXIT(
      {
        platformSetExitHandler(DumpScreenAtExit);
        Read("-pCOM1 -nJoe ");
      },
      ::testing::ExitedWithCode(6), "Unable to open COM1 port in shared mode");
}

TEST_F(StartUpTest, UnreadableDropFileEndsWithCode2) {
  EXPECT_EXIT(
      {
        platformSetExitHandler(DumpScreenAtExit);
        Read("-d/nonexistent/dir/door.sys -p5 ");
      },
      ::testing::ExitedWithCode(2), "Unable to read BBS drop file: /nonexistent/dir/door.sys");
}

TEST_F(StartUpTest, DeviceNamedByPathIsOpenedAndTheDropFileRead) {
  // A pseudo-terminal gives a real device path that can be opened without serial hardware. The
  // master must be granted and unlocked before its slave path is usable.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string device = ptsname(master);
  TempHome home;
  // A DORINFO-style drop file with CR LF line ends. Its first- and last-name lines are joined into
  // UserName, and its minutes line is turned into seconds.
  std::ofstream(home.path("DORINFO1.DEF")) << "BBS\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nANN\r\nLEE\r\n"
                                              "TOWN\r\n1\r\n10\r\n30\r\n";
  // Reading the drop file makes the session non-local, which is why -k3 takes effect here while in
  // a local session it is ignored.
  int32_t handle = Read(("-d" + home.path("DORINFO1.DEF") + " -p" + device + " -k3 -t600 ").c_str());
  EXPECT_GE(handle, 0);
  EXPECT_TRUE(doorKit.doorPortOpened);
  EXPECT_FALSE(doorKit.LocalMode);
  EXPECT_EQ(doorKit.data.UserName.view(), "ANN LEE");
  EXPECT_EQ(doorKit.data.UserNode, 3);
  EXPECT_EQ(doorKit.data.UserTime, 600);  // 30 minutes capped at 600 seconds
  if (handle >= 0) close(handle);
  close(master);
}

TEST_F(StartUpTest, CommandLineJoinsArgumentsAndIsCutAt255) {
  std::vector<std::string> args = {"palaver", "-nJoe", "-rJohn   Smith", "-sirc.example.net"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // BuildCommandLine rebuilds the line from the process arguments given here, not from the session
  // field.
  platformInitProcess(static_cast<int>(argv.size()), argv.data());
  // Arguments are joined with one blank each and the line ends in a blank. An argument holding
  // blanks is quoted after its switch letter, and its run of blanks becomes one.
  EXPECT_EQ(BuildCommandLine().str(), "-nJoe -r\"John Smith\" -sirc.example.net ");

  std::string longArg = "-r" + std::string(300, 'x');
  args = {"palaver", "-nJoe", longArg};
  argv.clear();
  for (std::string& a : args) argv.push_back(a.data());
  platformInitProcess(static_cast<int>(argv.size()), argv.data());
  ShortString line = BuildCommandLine();
  EXPECT_EQ(line.size(), 255);
  // 6 characters of "-nJoe " plus 302 of the long argument make 308, which is cut to the 255 a
  // ShortString can hold.
  EXPECT_EQ(line.str(), ("-nJoe " + longArg).substr(0, 255));
}

TEST_F(StartUpTest, HomeDirectory) {
  struct {
    const char* argument0;
    const char* home;
  } cases[] = {
      {"/usr/lib/palaver/palaver", "/usr/lib/palaver/"},
      {"/palaver", "/"},
      {"palaver", "palaver/"},  // no separator: the whole argument
      {"C:\\PALAVER\\PALAVER.EXE", "C:\\PALAVER/"},
      {"/opt/door\\bin/palaver", "/opt/door\\bin/"},
      {"", "/"},
  };
  // Everything from the last '/' or '\' on is dropped and '/' is appended. With no separator the
  // whole argument is kept, and an empty argument gives "/".
  for (const auto& c : cases) EXPECT_EQ(HomeDirectoryOf(c.argument0).str(), c.home) << c.argument0;
}

TEST_F(StartUpTest, NicknameFromCallerName) {
  struct {
    const char* name;
    int node;
    const char* nickname;
  } cases[] = {
      {"Ann Lee", 2, "Ann_Lee"},
      {"Elizabeth Fraser", 2, "Elizabeth"},
      {"Johnathan Smith", 1, "Johnathan"},
      {"John Smith", 1, "John_Smith"},
      {"", 3, "IRCUSER3"},
      {"local user", 0, "IRCUSER0"},
      {"", 255, "IRCUSER255"},
      {"Maximilianus", 1, "Maximilian"},      // no blank: filtered and cut
      {"Bj\xF6rk.Gu\xF0", 1, "BjrkGu"},
      {"Ann-Marie O'Neil", 1, "Ann-Marie"},
  };
  // The whole name is used, blanks as underscores, when it fits in 10 characters, otherwise only
  // its first word. An empty name, or node 0 whatever the name, gives IRCUSER plus the node
  // number.
  for (const auto& c : cases) EXPECT_EQ(NicknameFromCallerName(c.name, c.node).str(), c.nickname) << c.name;
}

TEST(IrcSessionRecord, FieldsLieAtFixedOffsets) {
  IrcSession s;
  s.nickname = "Nickname10";
  s.nickname = "Ann";  // the bytes behind the text stay as they were
  s.username = "user";
  s.realname = "Real Name";
  s.hostname = "host.example";
  s.server = "irc.example.net";
  s.port = 0x1A0B;
  s.channel = "#chat";
  uint8_t out[kIrcSessionSize];
  // Pre-filling with 0xEE shows which bytes the encoder writes. Every byte checked below has been
  // overwritten.
  std::memset(out, 0xEE, sizeof out);
  EncodeIrcSession(s, out);
  // Each text field is a length byte followed by its room. Nickname has 10 bytes at 0, username 20
  // at 11, realname 40 at 32, hostname 64 at 73, server 64 at 138, and channel 30 at 205. The port
  // is 2 bytes at 203, low byte first.
  auto text = [&](int at) { return std::string(reinterpret_cast<char*>(out + at + 1), out[at]); };
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(text(0), "Ann");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), 10), "Annkname10");
  EXPECT_EQ(text(11), "user");
  EXPECT_EQ(text(32), "Real Name");
  EXPECT_EQ(text(73), "host.example");
  EXPECT_EQ(text(138), "irc.example.net");
  EXPECT_EQ(out[203], 0x0B);
  EXPECT_EQ(out[204], 0x1A);
  EXPECT_EQ(text(205), "#chat");
  EXPECT_EQ(out[235], 0);  // the last byte of the channel's room, zero as cleared

  IrcSession back;
  DecodeIrcSession(out, back);
  EXPECT_EQ(back.nickname.view(), "Ann");
  EXPECT_EQ(back.server.view(), "irc.example.net");
  EXPECT_EQ(back.port, 0x1A0B);
  EXPECT_EQ(back.channel.view(), "#chat");

  out[205] = 200;  // a damaged length never reads past the field
  DecodeIrcSession(out, back);
  // A length byte of 200 is clamped to the channel's room of 30.
  EXPECT_EQ(back.channel.size(), 30);
}

TEST_F(StartUpTest, BannerInTheNormalColour) {
  SocketPair line;
  // Output meant for the caller goes to one end of the socket pair. take() returns the bytes sent
  // so far.
  UseCallerLine(line);
  config.colours[kColourNormal] = 0x1F;
  ShowBanner();
  // The banner is sent as the normal colour's escape sequence, then the two title lines with CR
  // LF, then two blank lines.
  EXPECT_EQ(line.take(), Colour(kColourNormal).str() + "Palaver/2 1.43\r\nIRC BBS Door for OS/2\r\n\r\n\r\n");
}

}  // namespace
