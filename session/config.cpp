// PALAVER.CFG: the colour set, ALLOWSERVERCHANGE, INPUTTIMEOUTVALUE and MENTIONBELL.
#include "session/config.h"

#include <string>

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "platform/files.h"
#include "session/irc_session.h"
#include "util/text_helpers.h"

ConfigState config;

static constexpr const char* kConfigFileName = "PALAVER.CFG";
static constexpr int kFlagValueMax = 10;  // a flag value is compared on its first 10 characters

// The keys in the order they are tried; the first that begins the line takes it.
static constexpr int kKeyAllowServerChange = 0, kKeyInputTimeout = 1, kKeyFirstColour = 2;
static constexpr int kKeyTlsVerify = kKeyFirstColour + kColourSlots, kKeyTlsCaFile = kKeyTlsVerify + 1,
                     kKeyAllowedServers = kKeyTlsVerify + 2, kKeyCharset = kKeyTlsVerify + 3;
static const char* const kKeys[] = {
    "ALLOWSERVERCHANGE", "INPUTTIMEOUTVALUE", "COLORNORMAL",        "COLORHIGHLT",       "COLORUSERACTION",
    "COLORUSERNICK",     "COLORUSERMESSAGE",  "COLORDOORMESSAGE",   "COLORSERVERMESSAGE", "COLORERRORMESSAGE",
    "TLSVERIFY",         "TLSCAFILE",         "ALLOWEDSERVERS",     "CHARSET",
    "MENTIONBELL",
};
static constexpr int kKeyMentionBell = kKeyCharset + 1;
static constexpr int kKeyCount = kKeyMentionBell + 1;
static_assert(sizeof kKeys / sizeof kKeys[0] == kKeyCount);

// Each slot's sequence, built again only when its attribute or the terminal
// kind has changed: displays ask for colours on every line.
struct ColourCache {
  bool built[kColourSlots] = {};
  uint8_t attr[kColourSlots] = {};
  bool ansi[kColourSlots] = {};
  ShortString sequence[kColourSlots];
};
static ColourCache colourCache;

std::string_view ColourSequence(ColourSlot slot) {
  ColourCache& c = colourCache;
  uint8_t attr = config.colours[slot];
  if (!c.built[slot] || c.attr[slot] != attr || c.ansi[slot] != doorKit.ansiEnabled) {
    c.sequence[slot] = ansiAttr(attr);
    c.attr[slot] = attr;
    c.ansi[slot] = doorKit.ansiEnabled;
    c.built[slot] = true;
  }
  return c.sequence[slot].view();
}

ShortString Colour(ColourSlot slot) { return ShortString(ColourSequence(slot)); }

static bool FlagValue(std::string_view value) {
  ShortString v(LeftText(value, kFlagValueMax));
  return v == "YES" || v == "1" || v == "TRUE" || v == "ON";
}

void ApplyConfigLine(std::string_view rawLine) {
  ShortString line = UpperCaseText(TrimLeft(TrimRight(LeftText(rawLine, kShortStringMax)).view()).view());
  if (!line.empty() && line[0] == ';') return;
  // The first two keys are not offered in a local session, so their lines fall
  // through to the colour keys, which they never match.
  int first = doorKit.LocalMode ? kKeyFirstColour : 0;
  for (int k = first; k < kKeyCount; ++k) {
    std::string_view key = kKeys[k];
    if (line.view().substr(0, key.size()) != key) continue;
    ShortString value = TrimLeft(line.view().substr(key.size()));
    if (k == kKeyTlsCaFile) {
      // A file name keeps its letter case: the value is taken from the line as written.
      ShortString raw = TrimLeft(TrimRight(LeftText(rawLine, kShortStringMax)).view());
      config.tlsCaFile = TrimLeft(raw.view().substr(key.size()));
      return;
    }
    if (k == kKeyTlsVerify) {
      config.tlsVerify = FlagValue(value.view());
    } else if (k == kKeyAllowedServers) {
      config.allowedServersSet = true;
      config.allowedServers = value;
    } else if (k == kKeyAllowServerChange) {
      config.allowServerChange = FlagValue(value.view());
    } else if (k == kKeyInputTimeout) {
      // Minutes to seconds, held within 32 bits rather than wrapping round.
      int64_t seconds = static_cast<int64_t>(TextToInt(value.view())) * 60;
      if (seconds > INT32_MAX) seconds = INT32_MAX;
      if (seconds < INT32_MIN) seconds = INT32_MIN;
      doorKit.doorInputTimeout = static_cast<int32_t>(seconds);
    } else if (k == kKeyCharset) {
      // An unknown name leaves the default as it was.
      Charset set;
      if (CharsetFromName(value.view(), set)) {
        config.charset = set;
        config.charsetGiven = true;
      }
    } else if (k == kKeyMentionBell) {
      config.mentionBell = FlagValue(value.view());
    } else {
      config.colours[k - kKeyFirstColour] = static_cast<uint8_t>(TextToInt(value.view()) & 0xff);
    }
    return;
  }
}

bool ReadConfig() {
  TextFile file;
  if (!textOpen(file, (session.homeDirectory + kConfigFileName).view())) return false;
  std::string line;
  while (textReadLine(file, line)) ApplyConfigLine(line);
  textClose(file);
  return true;
}
