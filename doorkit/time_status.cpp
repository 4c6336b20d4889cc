// Time accounting (time left, idle time) and the status line drawn on the
// bottom row of the local console.
#include "doorkit/time_status.h"

#include "doorkit/door_data.h"
#include "doorkit/drop_file.h"
#include "platform/console.h"
#include "util/clock.h"
#include "util/text_helpers.h"

namespace {

constexpr uint8_t kStatusAttr = 0x70;  // black on light grey
constexpr int kNameColumn = 2;
constexpr int kInfoColumn = 26;
constexpr int kTimeLabelBack = 16;  // "Time: " starts this far left of the width
constexpr int kTimeValueBack = 10;  // the value alone starts here
constexpr int kTimeTextMax = 10;

// Writes text at a column of the one-row status window, cut so that it never
// reaches the last column (a write there would wrap and scroll the row).
void writeAt(int column, std::string_view text) {
  int left = 0, top = 0, right = 0, bottom = 0;
  conGetWindow(left, top, right, bottom);
  int room = (right - left + 1) - column;  // columns before the last one
  if (column < 1 || room <= 0) return;
  conGotoXY(column, 1);
  conWrite(text.substr(0, text.size() < static_cast<size_t>(room) ? text.size() : room));
}

ShortString timeText(int32_t seconds) {
  ShortString t = PadLeft(IntToText(seconds / 60).view(), 2);
  t += ':';
  t += ZeroPad(seconds % 60, 2);
  return ShortString(LeftText(t.view(), kTimeTextMax));
}

}  // namespace

void doorStartTimer() {
  doorKit.doorTimeStart = ClockSeconds();
  doorKit.doorTimeOutStart = doorKit.doorTimeStart;
}

bool doorUpdateTime() {
  if (doorKit.LocalMode) return true;
  doorKit.doorTimeNow = ClockSeconds();
  // Wrapping arithmetic: drop-file values are not trusted to stay in range.
  doorKit.doorTimeElapsed =
      static_cast<int32_t>(static_cast<uint32_t>(doorKit.doorTimeNow) - static_cast<uint32_t>(doorKit.doorTimeStart));
  doorKit.doorTimeLeft = static_cast<int32_t>(static_cast<uint32_t>(doorKit.data.UserTime) -
                                              static_cast<uint32_t>(doorKit.doorTimeElapsed));
  return doorKit.doorTimeLeft > 0;
}

bool doorInputTimedOut() {
  if (doorKit.LocalMode) return false;
  doorUpdateTime();
  int64_t idle = static_cast<int64_t>(doorKit.doorTimeNow) - doorKit.doorTimeOutStart;
  return idle > doorKit.doorInputTimeout;
}

void doorStatusLine(bool redraw, bool timeOnly) {
  if (doorKit.LocalMode || !doorKit.LocalOutput) return;
  if (timeOnly && doorKit.doorTimeLeft == doorKit.doorLastTimeShown) return;

  int x = conWhereX(), y = conWhereY();
  int left = 0, top = 0, right = 0, bottom = 0;
  conGetWindow(left, top, right, bottom);
  uint8_t attr = conAttr();

  int statusRow = (doorKit.doorLastWindMax >> 8) + 1;
  conWindow(1, statusRow, (doorKit.doorLastWindMax & 0xFF) + 1, statusRow);
  conSetAttr(kStatusAttr);
  if (redraw) conClrScr();
  if (!timeOnly) {
    writeAt(kNameColumn, doorKit.data.UserName.view());
    ShortString info("Node: ");
    info += IntToText(doorKit.data.UserNode);
    info += "  Baud: ";
    info += IntToText(doorKit.data.UserBaud);
    info += "  Term: ";
    info += doorTermName(doorKit.data.UserTerm);
    writeAt(kInfoColumn, info.view());
  }
  // A redraw has just cleared the row, so it shows the time even when unchanged.
  if (doorKit.doorTimeLeft != doorKit.doorLastTimeShown || redraw) {
    ShortString t = timeText(doorKit.doorTimeLeft);
    if (timeOnly)
      writeAt(doorKit.doorScrWidth - kTimeValueBack, t.view());
    else
      writeAt(doorKit.doorScrWidth - kTimeLabelBack, (ShortString("Time: ") + t).view());
    doorKit.doorLastTimeShown = doorKit.doorTimeLeft;
  }

  conWindow(left, top, right, bottom);
  conGotoXY(x, y);
  conSetAttr(attr);
  conFlush();
}
