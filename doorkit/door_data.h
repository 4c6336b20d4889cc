// The door kit's state: the caller record from the drop file (71 bytes, a
// file format) and the kit's globals, in one struct a test can reset.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int kDoorDataSize = 71;

struct DoorData {
  FixedString<21> UserName;
  FixedString<36> UserCity;
  uint16_t UserAccLev = 0;
  int32_t UserTime = 0;  // seconds
  uint8_t UserNode = 0;
  int32_t UserBaud = 0;
  uint8_t UserTerm = 0;  // 0 TTY, 1 ANSI, 2 AVATAR
};

void EncodeDoorData(const DoorData& d, uint8_t out[kDoorDataSize]);
void DecodeDoorData(const uint8_t in[kDoorDataSize], DoorData& d);

struct DoorKitState {
  DoorData data;
  bool LocalMode = true;
  bool LocalOutput = false;
  uint8_t doorScrWidth = 80;
  uint8_t doorScrHeight = 24;
  uint16_t doorLastWindMin = 0;  // low byte column, high byte row, 0-based
  uint16_t doorLastWindMax = 0;
  int32_t doorTimeStart = 0, doorTimeNow = 0, doorTimeElapsed = 0, doorTimeLeft = 0, doorTimeOutStart = 0;
  int32_t doorInputTimeout = 600;
  int32_t ActivePort = 0;
  // The caller's line named by a DOOR32.SYS (line 2), -1 when it names none,
  // and whether that line carries telnet (line type 2).
  int32_t dropFileHandle = -1;
  bool dropFileTelnet = false;
  bool doorPortOpened = false;
  int32_t doorLastTimeShown = 0;
  bool ansiEnabled = true;
};
extern DoorKitState doorKit;
