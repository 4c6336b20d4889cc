// The kit's start-up defaults, its exit procedure and the diagnostic listing.
#include "doorkit/kit.h"

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/drop_file.h"
#include "doorkit/output.h"
#include "doorkit/paging.h"
#include "doorkit/time_status.h"
#include "platform/console.h"
#include "platform/process.h"
#include "util/text_helpers.h"

namespace {

// The exit handler registered before the kit's; put back when the kit's runs.
ExitHandler previousExitHandler = nullptr;

// Packs a 1-based corner into 16 bits, the row less one in the high byte and the column less one
// in the low byte, each cut to 8 bits; column 80, row 25 gives (24 << 8) | 79 = 6223.
uint16_t packCorner(int column, int row) {
  return static_cast<uint16_t>(((row - 1) & 0xFF) << 8 | ((column - 1) & 0xFF));
}

// Shows a packed corner as its raw number and then its 1-based column and row, so 6223 reads "6223
// (80,25)".
ShortString cornerText(uint16_t packed) {
  ShortString r = IntToText(packed);
  r += " (";
  r += IntToText((packed & 0xFF) + 1);
  r += ',';
  r += IntToText((packed >> 8) + 1);
  r += ')';
  return r;
}

ShortString line(const char* label, int32_t value) { return ShortString(label) + IntToText(value); }

}  // namespace

void doorInit() {
  ExitHandler previous = platformSetExitHandler(doorExitProc);
  // A second start-up must not chain the kit's handler to itself.
  if (previous != doorExitProc) previousExitHandler = previous;

  doorKit.LocalMode = true;
  doorKit.doorScrWidth = 80;
  doorKit.doorScrHeight = 24;
  doorKit.ActivePort = 0;
  doorKit.LocalOutput = false;

  // The drop-file fields all go back to their defaults before the local-mode values are set over
  // them.
  doorKit.data = DoorData{};
  doorKit.data.UserTerm = 1;
  doorKit.data.UserName = "local user";

  doorKit.doorLastTimeShown = 0;
  conSetAttr(0x07);

  // The console window as it stands now is kept in packed form, so that doorExitProc can restore
  // it by reversing packCorner.
  int left = 0, top = 0, right = 0, bottom = 0;
  conGetWindow(left, top, right, bottom);
  doorKit.doorLastWindMin = packCorner(left, top);
  doorKit.doorLastWindMax = packCorner(right, bottom);

  doorStartTimer();
}

void doorExitProc() {
  // Puts back the handler that doorInit found, or nullptr when doorInit never ran.
  platformSetExitHandler(previousExitHandler);
  if (doorKit.doorPortOpened) {
    comClose(doorKit.ActivePort);
    // Clearing the flag keeps a second run of this procedure from closing the port again.
    doorKit.doorPortOpened = false;
  }
  // doorInit sets LocalOutput to false, so the local screen is only restored if something later
  // turns it on.
  if (doorKit.LocalOutput) {
    conSetAttr(0x07);
    // Unpacks each corner as packCorner stored it: low byte plus one is the column, high byte plus
    // one is the row.
    conWindow((doorKit.doorLastWindMin & 0xFF) + 1, (doorKit.doorLastWindMin >> 8) + 1,
              (doorKit.doorLastWindMax & 0xFF) + 1, (doorKit.doorLastWindMax >> 8) + 1);
    conClrScr();
    conFlush();
  }
}

// Writes each field as a fixed-width label and its value through doorWriteLn, so the listing goes
// wherever the caller's output is going.
void doorDumpVars() {
  const DoorData& d = doorKit.data;
  doorWriteLn("INFORMATION ABOUT GATEKIT INTERNAL VARIABLES:\r\n");
  doorWriteLn(ShortString("DoorData.UserName   : ") + d.UserName.view());
  doorWriteLn(ShortString("DoorData.UserCity   : ") + d.UserCity.view());
  doorWriteLn(line("DoorData.UserAccLev : ", d.UserAccLev));
  doorWriteLn(line("DoorData.UserTime   : ", d.UserTime));
  doorWriteLn(line("DoorData.UserNode   : ", d.UserNode));
  doorWriteLn(line("DoorData.UserBaud   : ", d.UserBaud));
  doorWriteLn(line("DoorData.UserTerm   : ", d.UserTerm) + " (" + doorTermName(d.UserTerm) + ")");
  doorWrite("\r\n");
  doorWriteLn(ShortString("LocalMode           : ") + doorBoolName(doorKit.LocalMode) + "    " +
              "LocalOutput         : " + doorBoolName(doorKit.LocalOutput));
  doorWriteLn(line("ActivePort          : ", doorKit.ActivePort));
  doorWrite("\r\n");
  doorWriteLn(line("doorScrWidth        : ", doorKit.doorScrWidth));
  doorWriteLn(line("doorScrHeight       : ", doorKit.doorScrHeight));
  doorWriteLn(ShortString("doorLastWindMin     : ") + cornerText(doorKit.doorLastWindMin));
  doorWriteLn(ShortString("doorLastWindMax     : ") + cornerText(doorKit.doorLastWindMax));
  doorWriteLn(line("doorTimeStart       : ", doorKit.doorTimeStart));
  doorWriteLn(line("doorTimeNow         : ", doorKit.doorTimeNow));
  doorWriteLn(line("doorTimeElapsed     : ", doorKit.doorTimeElapsed));
  doorWriteLn(line("doorTimeLeft        : ", doorKit.doorTimeLeft));
  doorWriteLn(line("doorTimeOutStart    : ", doorKit.doorTimeOutStart));
  doorWrite("\r\n");
  Pause(true);
}
