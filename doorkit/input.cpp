// Caller input: keys from the caller's line and the local keyboard, line
// entry with echo, bell and default, and erasing the caller's current line.
#include "doorkit/input.h"

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "doorkit/time_status.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace {

constexpr char kBackspace = 8;
// Terminals on Linux send DEL for the backspace key; the caller means the same.
constexpr char kDelete = 127;
constexpr char kBell = 7;
constexpr char kLineFeed = 10;
constexpr char kCr = 13;
constexpr int kPollMs = 5;
constexpr int32_t kCarrierWaitMs = 1000;
constexpr int32_t kKeyReadTimeoutMs = 1000;

// The call is ending: carrier gone, time used up or the caller idle too long.
bool entryMustEnd() {
  return comWaitCarrier(kCarrierWaitMs, doorKit.ActivePort) != 0 || !doorUpdateTime() || doorInputTimedOut();
}

}  // namespace

bool doorKeyPressed() {
  if (doorKit.LocalMode) return kbdKeyPressed();
  bool pressed = kbdKeyPressed();
  if (!pressed) {
    uint16_t count = 0, size = 0;
    if (comInQueueCount(doorKit.ActivePort, count, size) == 0 && count > 0) {
      pressed = true;
      // A byte from the caller is activity: the idle base moves.
      doorUpdateTime();
      doorKit.doorTimeOutStart = doorKit.doorTimeNow;
    }
  }
  doorStatusLine(false, true);
  return pressed;
}

// Where the last key came from, for doorKeyFromKeyboard.
static bool lastKeyFromKeyboard = false;

bool doorKeyFromKeyboard() { return lastKeyFromKeyboard; }

char doorReadKey() {
  lastKeyFromKeyboard = doorKit.LocalMode || kbdKeyPressed();
  if (lastKeyFromKeyboard) {
    lastKeyFromKeyboard = kbdIsTerminal();
    return kbdReadKey();
  }
  for (;;) {
    char c = 0;
    int rc = comRead(doorKit.ActivePort, &c, 1, 1, kKeyReadTimeoutMs);
    if (rc == 0) return c;
    if (rc != kComTimeout) return 0;
    // A line that has hung up will send nothing more.
    if (comWaitCarrier(0, doorKit.ActivePort) != 0) return 0;
  }
}

uint8_t doorReadLine(ShortString& s, const ShortString& defaultText, uint8_t maxLen, bool noEcho) {
  s.clear();
  bool done = false;
  for (;;) {
    for (;;) {
      platformSleepMs(kPollMs);
      if (doorKeyPressed() || entryMustEnd()) break;
    }
    if (doorKeyPressed()) {
      char c = doorReadKey();
      if (c == kBackspace || c == kDelete) {
        if (!s.empty()) {
          --s.len;
          if (!noEcho) doorWrite("\b \b");
        }
      } else if (c == kCr) {
        doorWriteLn(ShortString());
        done = true;
        if (s.empty()) s = defaultText;
      } else if (s.len < maxLen && c != 0 && c != kLineFeed) {
        s += c;
        if (!noEcho) doorWrite(ShortString(std::string_view(&c, 1)));
      } else {
        doorWrite(ShortString(std::string_view(&kBell, 1)));
      }
    }
    if (done || entryMustEnd()) break;
  }
  if (!done) s.clear();
  return s.len;
}

void doorEraseLine() {
  if (doorKit.data.UserTerm == 0 && !doorKit.LocalMode) {
    // BS, space, BS per column, in pieces that fit a short string.
    constexpr int kPerPiece = kShortStringMax / 3;
    int left = doorKit.doorScrWidth;
    while (left > 0) {
      int n = left < kPerPiece ? left : kPerPiece;
      ShortString piece;
      for (int i = 0; i < n; ++i) piece += "\b \b";
      doorWrite(piece);
      left -= n;
    }
    return;
  }
  doorWrite(ShortString("\r") + ansiClrEol());
}
