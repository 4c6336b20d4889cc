// The caller's sent lines for recall with Up and Down.
#include "doorkit/line_history.h"

constinit LineHistoryState lineHistory;

// The ring's slots are read only below `count`; leaving them untouched keeps
// an idle door's pages unused.
void historyReset() {
  LineHistoryState& h = lineHistory;
  h.count = 0;
  h.newest = -1;
  h.position = 0;
  h.draft.clear();
}

// The nth newest line, n from 1.
static const ShortString& Nth(int32_t n) {
  int32_t i = (lineHistory.newest - (n - 1) + kHistoryLines) % kHistoryLines;
  return lineHistory.lines[i];
}

void historyAdd(std::string_view line) {
  LineHistoryState& h = lineHistory;
  h.position = 0;
  h.draft.clear();
  if (line.empty()) return;
  if (h.count > 0 && Nth(1).view() == line) return;  // a repeat adds nothing to walk through
  h.newest = (h.newest + 1) % kHistoryLines;
  h.lines[h.newest] = line;
  if (h.count < kHistoryLines) h.count++;
}

bool historyBack(std::string_view typed, ShortString& out) {
  LineHistoryState& h = lineHistory;
  if (h.position >= h.count) return false;
  if (h.position == 0) h.draft = typed;
  h.position++;
  out = Nth(h.position);
  return true;
}

bool historyForward(ShortString& out) {
  LineHistoryState& h = lineHistory;
  if (h.position == 0) return false;
  h.position--;
  out = h.position == 0 ? h.draft : Nth(h.position);
  return true;
}
