// Drop files: DOOR.SYS, DORINFOn.DEF and DOOR32.SYS read field by field into
// the caller record; the port handle; names of terminal types and flags.
#include "doorkit/drop_file.h"

#include <string>

#include "doorkit/door_data.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "util/text_helpers.h"

namespace {

constexpr int kNumberMaxChars = 32;
constexpr int kLongText = 80;
constexpr int kNameWidth = 21;
constexpr int kCityWidth = 36;
constexpr int kSecondsPerMinute = 60;
constexpr int32_t kLineLocal = 0;   // DOOR32.SYS line types
constexpr int32_t kLineTelnet = 2;

// Reads a drop file the way a text-file reader of fields does: texts take
// part of a line, numbers skip blanks and line ends first, and after each
// field the rest of its line is passed over. A field without a valid number
// stops the reading: it and every later field read as 0 or empty.
struct FieldReader {
  TextFile* file = nullptr;
  std::string line;
  size_t pos = 0;
  bool haveLine = false;  // `line` holds the current line
  bool atEnd = false;     // no more lines
  bool stopped = false;

  bool fetch() {
    if (haveLine) return true;
    if (atEnd) return false;
    if (!textReadLine(*file, line)) {
      atEnd = true;
      return false;
    }
    pos = 0;
    haveLine = true;
    return true;
  }

  void skipLine() {
    if (fetch()) haveLine = false;
  }

  ShortString text(int n) {
    ShortString r;
    if (stopped || !fetch()) return r;
    size_t left = line.size() - pos;
    r.assign(std::string_view(line).substr(pos, left < static_cast<size_t>(n) ? left : n));
    haveLine = false;
    return r;
  }

  int32_t number() {
    if (stopped) return 0;
    // Blanks, control characters and line ends come before the number.
    for (;;) {
      if (!fetch()) return 0;
      while (pos < line.size() && static_cast<unsigned char>(line[pos]) <= ' ') ++pos;
      if (pos < line.size()) break;
      haveLine = false;
    }
    std::string_view token;
    size_t begin = pos;
    while (pos < line.size() && static_cast<unsigned char>(line[pos]) > ' ' && pos - begin < kNumberMaxChars) ++pos;
    token = std::string_view(line).substr(begin, pos - begin);
    haveLine = false;
    size_t i = 0;
    bool negative = false;
    if (token[0] == '+' || token[0] == '-') negative = token[i++] == '-';
    if (i >= token.size()) {
      stopped = true;
      return 0;
    }
    // Wider values keep their low bits.
    uint32_t value = 0;
    for (; i < token.size(); ++i) {
      if (token[i] < '0' || token[i] > '9') {
        stopped = true;
        return 0;
      }
      value = value * 10u + static_cast<uint32_t>(token[i] - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
  }
};

int32_t minutesToSeconds(int32_t minutes) {
  return static_cast<int32_t>(static_cast<uint32_t>(minutes) * kSecondsPerMinute);
}

void readDoorSys(FieldReader& r) {
  DoorData& d = doorKit.data;
  doorKit.LocalMode = UpperCaseText(r.text(kLongText).view()) == "COM0:";  // line 1
  d.UserBaud = r.number();                                                   // 2
  r.skipLine();                                                              // 3
  d.UserNode = static_cast<uint8_t>(r.number());                             // 4
  for (int line = 5; line <= 9; ++line) r.skipLine();
  d.UserName = r.text(kNameWidth);                                           // 10
  d.UserCity = r.text(kCityWidth);                                           // 11
  for (int line = 12; line <= 14; ++line) r.skipLine();
  d.UserAccLev = static_cast<uint16_t>(r.number());                          // 15
  for (int line = 16; line <= 18; ++line) r.skipLine();
  d.UserTime = minutesToSeconds(r.number());                                 // 19
  if (UpperCaseText(r.text(kLongText).view()) == "GR") d.UserTerm = 1;       // 20
  doorKit.doorScrHeight = static_cast<uint8_t>(r.number());                  // 21
}

void readDorInfo(FieldReader& r) {
  DoorData& d = doorKit.data;
  for (int line = 1; line <= 3; ++line) r.skipLine();
  doorKit.LocalMode = UpperCaseText(r.text(kLongText).view()) == "COM0";     // 4
  ShortString speed = r.text(kLongText);                                     // 5
  size_t blank = speed.view().find(' ');
  d.UserBaud = TextToInt(blank == std::string_view::npos ? std::string_view() : speed.view().substr(0, blank));
  r.skipLine();                                                              // 6
  ShortString name = r.text(kNameWidth);                                     // 7
  ShortString lastName = r.text(kLongText);                                  // 8
  if (!lastName.empty()) name = name + " " + lastName;
  d.UserName = LeftText(name.view(), kNameWidth);
  d.UserCity = r.text(kCityWidth);                                           // 9
  d.UserTerm = static_cast<uint8_t>(r.number());                             // 10
  d.UserAccLev = static_cast<uint16_t>(r.number());                          // 11
  d.UserTime = minutesToSeconds(r.number());                                 // 12
}

// DOOR32.SYS: the line type and handle, then the caller. Every emulation but
// ASCII (ANSI, AVATAR, RIP, MaxGraphics) is shown as ANSI.
void readDoor32(FieldReader& r) {
  DoorData& d = doorKit.data;
  // Only a line type that is there and reads 0 makes the session local: a
  // damaged or empty file must not hide a remote caller.
  int32_t lineType = r.number();                                             // 1
  bool readable = !r.stopped && !r.atEnd;
  doorKit.LocalMode = readable && lineType == kLineLocal;
  doorKit.dropFileTelnet = readable && lineType == kLineTelnet;
  int32_t handle = r.number();                                               // 2
  // A handle of 0 is standard input, which a BBS may well hand over.
  if (!doorKit.LocalMode && !r.stopped && !r.atEnd && handle >= 0) doorKit.dropFileHandle = handle;
  d.UserBaud = r.number();                                                   // 3
  r.skipLine();                                                              // 4
  r.number();                                                                // 5
  ShortString realName = r.text(kNameWidth);                                 // 6
  ShortString handleName = r.text(kNameWidth);                               // 7
  d.UserName = realName.empty() ? handleName : realName;
  d.UserAccLev = static_cast<uint16_t>(r.number());                          // 8
  d.UserTime = minutesToSeconds(r.number());                                 // 9
  d.UserTerm = r.number() != 0 ? 1 : 0;                                      // 10
  d.UserNode = static_cast<uint8_t>(r.number());                             // 11
}

}  // namespace

DropFileKind doorDropFileKind(const ShortString& path) {
  std::string_view full = path.view();
  size_t slash = full.find_last_of("\\/");
  ShortString name = UpperCaseText(slash == std::string_view::npos ? full : full.substr(slash + 1));
  if (name == "DOOR.SYS") return DropDoorSys;
  if (name == "DOOR32.SYS") return DropDoor32;
  if (LeftText(name.view(), 7) == std::string_view("DORINFO")) return DropDorInfo;
  return DropUnknown;
}

bool doorReadDropFile(const ShortString& path) {
  doorKit.data = DoorData{};
  TextFile file;
  // The name is matched without regard to case, as an upper-cased name would be.
  if (!textOpen(file, path.view())) return false;
  doorKit.dropFileHandle = -1;
  doorKit.dropFileTelnet = false;
  FieldReader reader;
  reader.file = &file;
  switch (doorDropFileKind(path)) {
    case DropDoorSys: readDoorSys(reader); break;
    case DropDorInfo: readDorInfo(reader); break;
    case DropDoor32: readDoor32(reader); break;
    case DropUnknown: break;
  }
  textClose(file);

  if (doorKit.LocalMode) doorKit.data.UserTerm = 1;
  doorKit.ansiEnabled = doorKit.data.UserTerm != 0;
  // All rows but the bottom one, which belongs to the status line.
  int maxColumn = doorKit.doorLastWindMax & 0xFF;
  int maxRow = doorKit.doorLastWindMax >> 8;
  conWindow(1, 1, maxColumn + 1, maxRow);
  doorKit.LocalOutput = true;
  return true;
}

void doorSetPort(int32_t handle) { doorKit.ActivePort = handle; }

void doorAdoptPort() {
  if (doorKit.LocalMode || doorKit.doorPortOpened || doorKit.ActivePort < 0) return;
  serialAdopt(static_cast<int>(doorKit.ActivePort));
}

ShortString doorTermName(uint8_t type) {
  switch (type) {
    case 0: return ShortString("TTY");
    case 1: return ShortString("ANSI");
    case 2: return ShortString("AVATAR");
    default: return ShortString("UNKNOWN");
  }
}

ShortString doorBoolName(uint8_t value) { return ShortString(value == 1 ? "TRUE" : "FALSE"); }
