// The lines the caller sent this session, newest first, for Up and Down (and
// Ctrl-P, Ctrl-N); in memory only. Walking away from a half-typed line keeps
// it, and walking back past the newest line brings it back.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int kHistoryLines = 50;

struct LineHistoryState {
  ShortString lines[kHistoryLines];  // a ring; `newest` is the latest line sent
  int32_t count = 0;
  int32_t newest = -1;
  int32_t position = 0;  // 0: the line being typed; n: the nth newest line
  ShortString draft;     // the line being typed while the caller walks the history
};
extern LineHistoryState lineHistory;

void historyReset();
// Remembers a line sent and goes back to the line being typed.
void historyAdd(std::string_view line);
// One step back (older); `typed` is what the line holds now. False at the oldest.
bool historyBack(std::string_view typed, ShortString& out);
// One step forward (newer), ending at the half-typed line. False when there already.
bool historyForward(ShortString& out);
