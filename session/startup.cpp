// Start-up: the command line and its switches, the usage screen, the home
// directory, the banner, the identity defaults and the start-up sequence.
#include "session/startup.h"

#include <cstdio>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/drop_file.h"
#include "doorkit/kit.h"
#include "doorkit/output.h"
#include "doorkit/paging.h"
#include "doorkit/time_status.h"
#include "irc/commands.h"
#include "irc/connection.h"
#include "irc/identd.h"
#include "irc/irc_state.h"
#include "irc/outgoing.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "session/main_loop.h"
#include "session/node_registry.h"
#include "util/charset.h"
#include "util/text_helpers.h"

static constexpr int kNicknameMax = 10;
static constexpr int kUsernameMax = 20;
static constexpr int kRealnameMax = 40;
static constexpr int kHostnameMax = 64;
static constexpr int kServerMax = 64;
static constexpr int kDeviceNameMin = 4;  // shorter -p values are handle numbers
static constexpr const char* kDefaultUsername = "IRCUSER";
static constexpr const char* kDefaultRealname = "Palaver/2";
static constexpr const char* kLocalCallerName = "local user";

static const char kUsageScreen[] =
    "usage:\n"
    "palaver [{-p<handle> -d<dpath>} | {-l}] [-h<hostname> -n<nickname>\n"
    "        -u<username> -r<realname> -s<server> -$<port> -t<time> -k<node>]\n"
    "        [switches]\n"
    "\n"
    "where:\n"
    "handle   - OS/2 opened (\"hot\") com port handle or serial device name\n"
    "dpath    - Full path to BBS drop file (including filename)\n"
    "server   - IRC server name or IP address\n"
    "port     - IRC server port (6667 if not specified)\n"
    "hostname - Local hostname (taken from TCP/IP config if not specified)\n"
    "nickname - User nickname (often user alias on BBS)\n"
    "username - User short name (often user alias on BBS)\n"
    "realname - User real name (often user real name on BBS)\n"
    "time     - Time allowed for the session (in seconds)\n"
    "node     - Active BBS node number (required if not doorsys)\n"
    "\n"
    "\n"
    "examples:\n"
    "palaver -l -usysop -nSysop -sirc.example.net $6666\n"
    "palaver -p%1 -dc:\\bbsnode%2\\door.sys -r\"%3 %4\" -sirc.example.net\n"
    "palaver -p%1 -dc:\\max\\dorinfo1.def -t%2 -sirc.example.net -o-\n";

const char* UsageScreen() { return kUsageScreen; }

ShortString BuildCommandLine() {
  ShortString line;
  for (int i = 1; i < platformArgCount(); ++i) {
    line += std::string_view(platformArg(i));
    line += ' ';
  }
  return line;
}

// The first lead+letter that begins a word of the command line and does not
// lie inside a quoted value of another switch (an odd count of quotes from
// there to the end). A switch always begins a word, so the "-" of a host name
// such as irc-hub.example.net, or the "/" inside /dev/ttyS0, is never taken
// for one.
static int FindOccurrence(std::string_view line, char lead, char letter) {
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] != lead || UpperCaseChar(line[i + 1]) != letter) continue;
    if (i > 0 && line[i - 1] != ' ' && line[i - 1] != '\t') continue;
    if (CountChar('"', line.substr(i)) % 2 == 0) return static_cast<int>(i);
  }
  return -1;
}

ShortString FindSwitch(char letter) {
  std::string_view line = session.commandLine.view();
  char upper = UpperCaseChar(letter);
  int p = FindOccurrence(line, '-', upper);
  if (p < 0) p = FindOccurrence(line, '/', upper);
  if (p < 0) return ShortString();

  size_t start = static_cast<size_t>(p) + 2;
  size_t valueStart, valueEnd, cutEnd;
  if (start < line.size() && line[start] == '"') {
    valueStart = start + 1;
    size_t quote = line.find('"', valueStart);
    valueEnd = quote == std::string_view::npos ? line.size() : quote;
    cutEnd = quote == std::string_view::npos ? line.size() : quote + 1;
  } else {
    valueStart = start;
    size_t blank = line.find(' ', valueStart);
    valueEnd = blank == std::string_view::npos ? line.size() : blank;
    cutEnd = blank == std::string_view::npos ? line.size() : blank + 1;
  }
  ShortString value(line.substr(valueStart, valueEnd - valueStart));
  ShortString rest(line.substr(0, static_cast<size_t>(p)));
  rest += line.substr(cutEnd);
  session.commandLine = TrimLeft(rest.view());
  return value;
}

ShortString HomeDirectoryOf(const ShortString& argument0) {
  std::string_view path = argument0.view();
  size_t last = path.find_last_of("/\\");
  ShortString home(last == std::string_view::npos ? path : path.substr(0, last));
  home += '/';
  return home;
}

ShortString NicknameFromCallerName(const ShortString& name, int node) {
  if (name.empty() || name == kLocalCallerName)
    return ShortString(LeftText((ShortString(kDefaultUsername) + IntToText(node)).view(), kNicknameMax));
  std::string_view n = name.view();
  size_t blank = n.find(' ');
  if (blank != std::string_view::npos && n.size() > static_cast<size_t>(kNicknameMax))
    return ShortString(LeftText(FilterNickname(n.substr(0, blank)).view(), kNicknameMax));
  return ShortString(LeftText(FilterNickname(ReplaceChar(n, ' ', '_').view()).view(), kNicknameMax));
}

void ShowBanner() {
  doorWrite(Colour(kColourNormal));
  doorWriteLn("Palaver/2 1.43");
  doorWriteLn("IRC BBS Door for OS/2");
  doorWriteLn("");
  doorWriteLn("");
}

// -p: a device opened by name, a handle number, or -1 for none.
static int32_t ReadPortSwitch() {
  ShortString value = UpperCaseText(FindSwitch('p').view());
  if (value.size() < kDeviceNameMin || (value[0] >= '0' && value[0] <= '9')) return TextToInt(value.view());
  int32_t handle = -1;
  if (comOpen(value.str().c_str(), handle) != 0) {
    doorWriteLn(ShortString("Unable to open ") + value + " port in shared mode");
    platformExit(kExitPortOpen);
  }
  doorKit.doorPortOpened = true;
  return handle;
}

// Each switch is cut out before the next is sought, so text inside an earlier
// value is never taken for a later switch.
int32_t ReadSwitches() {
  IrcSession& s = session.irc;
  session.dropFilePath = FindSwitch('d');
  int32_t port = ReadPortSwitch();
  if (port != -1 && !session.dropFilePath.empty() && !doorReadDropFile(session.dropFilePath)) {
    doorWriteLn(ShortString("Unable to read BBS drop file: ") + session.dropFilePath);
    platformExit(kExitDropFile);
  }
  s.hostname = LeftText(FindSwitch('h').view(), kHostnameMax);
  s.nickname = LeftText(FilterNickname(ReplaceChar(FindSwitch('n').view(), ' ', '_').view()).view(), kNicknameMax);
  s.username = LeftText(FilterNickname(FindSwitch('u').view()).view(), kUsernameMax);
  s.realname = LeftText(FindSwitch('r').view(), kRealnameMax);
  ShortString value = FindSwitch('s');
  if (!value.empty()) s.server = LeftText(value.view(), kServerMax);
  value = FindSwitch('$');
  if (!value.empty()) s.port = static_cast<uint16_t>(TextToInt(value.view()) & 0xffff);
  value = FindSwitch('k');
  if (!value.empty() && !doorKit.LocalMode) doorKit.data.UserNode = static_cast<uint8_t>(TextToInt(value.view()) & 0xff);
  value = FindSwitch('o');
  if (!value.empty()) doorKit.LocalOutput = value == "+";
  // -t caps the time the drop file grants; a local session has no limit to cap.
  value = FindSwitch('t');
  int32_t seconds = TextToInt(value.view());
  if (seconds > 0 && !doorKit.LocalMode && seconds < doorKit.data.UserTime) doorKit.data.UserTime = seconds;
  session.charsetSwitch = FindSwitch('c');
  return port;
}

void ChooseCharset() {
  Charset set;
  if (doorKit.LocalMode)  // the sysop's own terminal
    set = conLocaleIsUtf8() ? Charset::kUtf8 : Charset::kAscii;
  else if (config.charsetGiven)
    set = config.charset;
  else
    set = doorKit.ansiEnabled ? Charset::kCp437 : Charset::kAscii;
  const ShortString& value = session.charsetSwitch;
  if (!value.empty() && !CharsetFromName(value.view(), set))
    doorWriteLn(Colour(kColourErrorMessage) + "Unknown character set " + value + ", using " + CharsetName(set) +
                " (choose CP437, UTF8 or ASCII)." + Colour(kColourNormal));
  SetCallerCharset(set);
}

void StartUp(int argc, char** argv) {
  platformInitProcess(argc, argv);
  // The usage screen comes before the sysop's screen is taken over, so that
  // it stays on the terminal; the kit's set-up has nothing to show or undo yet.
  if (platformArgCount() <= 1) {
    std::fputs(UsageScreen(), stdout);
    std::fflush(stdout);
    platformExit(kExitUsage);
  }
  conOpenLocal(-1);  // the kit takes the screen's size as the window to restore
  ansiInit();
  doorInit();

  session.irc = IrcSession();
  session.irc.port = kDefaultIrcPort;
  session.commandLine = BuildCommandLine();
  session.homeDirectory = HomeDirectoryOf(platformArg(0));
  doorSetPort(ReadSwitches());
  doorAdoptPort();
  // Now that the caller's line is known, the sysop's screen and keyboard are
  // whatever terminal is not that line.
  int32_t line = doorKit.LocalMode ? -1 : doorKit.ActivePort;
  conOpenLocal(line);
  kbdOpenLocal(line, doorKit.LocalMode);

  conClrScr();
  ShowBanner();

  NodeCheck node = CheckNode();
  if (node != NodeFree) {
    ShowNodeRefusal(node);
    Pause(false);
    platformExit(node == NodeRequired ? kExitNodeRequired : kExitNodeInUse);
  }

  if (sockInit() != 0) {
    ShowServerNotice(Colour(kColourErrorMessage) + "Could not initialize sockets interface." + Colour(kColourNormal));
    platformExit(kExitSockets);
  }
  ReadConfig();
  ChooseCharset();
  if (OpenIdentListener() != 0) irc.identListener = -1;
  if (session.irc.server.empty()) PromptServerAndPort();

  sockHostName(session.tcpHostName, sizeof session.tcpHostName);
  session.tcpHostName[sizeof session.tcpHostName - 1] = '\0';
  if (session.irc.username.empty()) session.irc.username = kDefaultUsername;
  if (session.irc.realname.empty()) session.irc.realname = kDefaultRealname;
  if (session.irc.hostname.empty()) session.irc.hostname = LeftText(session.tcpHostName, kHostnameMax);

  doorStartTimer();
  doorUpdateTime();
  doorStatusLine(true, false);
  InstallSessionExitHandler();

  ConnectAndRegister(true, false);
  doorWriteLn("");
  if (session.irc.nickname.empty())
    session.irc.nickname = NicknameFromCallerName(doorKit.data.UserName.str(), doorKit.data.UserNode);
  if (!doorKit.LocalMode) {
    int32_t minutes = doorKit.data.UserTime / 60;
    doorWriteLn(Colour(kColourDoorMessage) + kDoorPrefix + "You have " + Colour(kColourHighlight) +
                IntToText(minutes) + Colour(kColourDoorMessage) + " minute" + PluralSuffix(minutes) +
                " for this IRC session." + Colour(kColourNormal));
  }
  SendNick(PromptNickname());
  SendUser();
}
