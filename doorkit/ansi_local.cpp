// The local ANSI interpreter: plain text to the console, known sequences
// turned into cursor, erase and colour actions, state kept between calls.
#include "doorkit/ansi_local.h"

#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "platform/console.h"

// The state is global and survives between calls, so a sequence split across two writes is resumed
// by the next call.
AnsiLocalState ansiLocal;

namespace {

constexpr char kEsc = 27;
constexpr char kTab = 9;
constexpr char kFormFeed = 12;
constexpr char kCr = 13;
constexpr char kShiftOut = 14;
constexpr int kTabStop = 8;
// Cursor movement limits are fixed, whatever the window.
constexpr int kMoveMaxColumn = 80;
constexpr int kMoveMaxRow = 25;
constexpr uint8_t kBlinkBit = 0x80;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Final characters that end a sequence; Shift Out counts as one. Any other character is kept in
// the buffer.
bool isTerminator(char c) {
  switch (c) {
    case kShiftOut: case 'A': case 'B': case 'C': case 'D': case 'H': case 'J':
    case 'K': case 'f': case 'k': case 'm': case 's': case 'u':
      return true;
    default:
      return false;
  }
}

uint8_t normalColour(uint8_t n) { return pcToAnsi[n & 7]; }
// The bright form is the table's entry for n & 7 plus 8.
uint8_t brightColour(uint8_t n) { return static_cast<uint8_t>(pcToAnsi[n & 7] + 8); }

// Reads the parameter that starts at pos (one or two digits); pos moves past it.
int readNumber(std::string_view body, size_t& pos) {
  int value = 0;
  // At most two digits are read. In "123", the number is 12, and scanParams then reads 3 as the
  // next parameter.
  for (int digits = 0; digits < 2 && pos < body.size() && isDigit(body[pos]); ++digits, ++pos)
    value = value * 10 + (body[pos] - '0');
  return value;
}

// The parameters of a sequence body (between "[" and the final character).
struct Params {
  // Every parameter uses at least one character of a body taken from a ShortString, so
  // kShortStringMax slots are enough.
  int values[kShortStringMax];
  int count = 0;
  bool firstIsDigit = false;
};

// Any non-digit separates parameters, and empty fields yield no value. For example, "1;;31" gives
// the two values 1 and 31.
void scanParams(std::string_view body, Params& p) {
  p.count = 0;
  p.firstIsDigit = !body.empty() && isDigit(body[0]);
  size_t pos = 0;
  while (pos < body.size()) {
    if (isDigit(body[pos]))
      p.values[p.count++] = readNumber(body, pos);
    else
      ++pos;
  }
}

// Movement count: one or two digits right after "[", else 1.
int moveCount(std::string_view body) {
  if (body.empty() || !isDigit(body[0])) return 1;
  size_t pos = 0;
  return readNumber(body, pos);
}

void abandonSequence() {
  ansiLocal.inSequence = false;
  ansiLocal.justSawEsc = false;
  ansiLocal.buffer.clear();
}

void colourSequence(std::string_view body) {
  AnsiLocalState& st = ansiLocal;
  Params params;
  scanParams(body, params);
  // The parameters set flags and may apply colours immediately; the reconciliation below then
  // covers what they left unset. For "[0;1m", the reset plus bold with no colour gives foreground
  // 7 on background 0, then bright 7.
  for (int i = 0; i < params.count; ++i) ansiApplyParam(static_cast<int16_t>(params.values[i]));

  uint8_t cur = st.currentForeground;
  if (st.resetGiven) {
    if (!st.fgApplied && !st.bgGiven) {
      conSetForeground(7);
      conSetBackground(0);
      st.currentForeground = cur = 7;
    }
    if (!st.fgApplied && st.bgGiven) {
      conSetForeground(7);
      st.currentForeground = cur = 7;
    }
    if (st.bold && !st.fgApplied) conSetForeground(brightColour(cur));
    if (st.blink && !st.fgApplied) conSetForeground(normalColour(cur) | kBlinkBit);
    if (st.blink && st.bold && !st.fgApplied) conSetForeground(brightColour(cur) | kBlinkBit);
    if (st.fgApplied && !st.bgGiven) conSetBackground(0);
  }
  // `changed` stays false when only bold is given, as in "[1m", so the current foreground is shown
  // in its bright form.
  if (!st.changed) conSetForeground(brightColour(cur));
  if (!st.fgGiven) {
    if (st.bold)
      conSetForeground(brightColour(cur) | (st.blink ? kBlinkBit : 0));
    else if (st.blink)
      conSetForeground(normalColour(cur) | kBlinkBit);
  }
  // Per-sequence flags are cleared here, while bold, blink and currentForeground carry over to
  // later sequences.
  st.resetGiven = st.changed = st.fgGiven = st.fgApplied = st.bgGiven = false;
}

void moveTo(int x, int y) { conGotoXY(x, y); }

}  // namespace

// Unlisted parameters are ignored. A foreground code takes the bold and blink already set by
// earlier parameters, so "[1;31m" gives bright red but "[31;1m" sets the normal colour first.
void ansiApplyParam(int16_t p) {
  AnsiLocalState& st = ansiLocal;
  if (p == 0) {
    st.resetGiven = st.changed = true;
    st.bold = st.blink = false;
  } else if (p == 1) {
    st.bold = true;
  } else if (p == 5) {
    st.blink = st.changed = true;
  } else if (p >= 30 && p <= 37) {
    uint8_t n = static_cast<uint8_t>(p - 30);
    st.changed = st.fgGiven = true;
    st.currentForeground = n;
    uint8_t c = st.bold ? brightColour(n) : normalColour(n);
    if (st.blink) c |= kBlinkBit;
    conSetForeground(c);
    st.fgApplied = true;
  } else if (p >= 40 && p <= 47) {
    st.changed = true;
    conSetBackground(normalColour(static_cast<uint8_t>(p - 40)));
    st.bgGiven = true;
  }
}

void ansiExecute(const ShortString& b) {
  if (b.empty()) return;
  std::string_view all = b.view();
  char final = all.back();
  // The body lies between the opening "[" and the final character.
  std::string_view body = all.size() >= 2 ? all.substr(1, all.size() - 2) : std::string_view();
  AnsiLocalState& st = ansiLocal;
  int x = conWhereX(), y = conWhereY();
  switch (final) {
    case 'K': case 'k':
      conClrEol();
      break;
    case 's':
      st.savedX = static_cast<uint16_t>(x);
      st.savedY = static_cast<uint16_t>(y);
      break;
    case 'u':
      moveTo(st.savedX, st.savedY);
      break;
    case 'm': case 'J':
      colourSequence(body);
      break;
    case 'C': {
      int n = moveCount(body);
      if (x + n <= kMoveMaxColumn) moveTo(x + n, y);
      break;
    }
    case 'D': {
      int n = moveCount(body);
      if (x - n >= 1) moveTo(x - n, y);
      break;
    }
    case 'A': {
      int n = moveCount(body);
      if (y - n >= 1) moveTo(x, y - n);
      break;
    }
    case 'B': {
      int n = moveCount(body);
      if (y + n <= kMoveMaxRow) moveTo(x, y + n);
      break;
    }
    // "[5;10H" moves to row 5, column 10. "[;10H" starts with a non-digit, so 10 is taken as the
    // column and the row stays 1. "[H" goes to 1,1.
    case 'H': case 'f': {
      Params params;
      scanParams(body, params);
      int row = 1, column = 1;
      if (params.firstIsDigit) {
        row = params.values[0];
        if (params.count > 1) column = params.values[1];
      } else if (params.count > 0) {
        column = params.values[0];
      }
      moveTo(column, row);
      break;
    }
    // This covers only the Shift Out terminator, whose whole buffer is written as text followed by
    // a line break.
    default:
      conWrite(all);
      conWrite("\r\n");
      break;
  }
}

void ansiLocalWrite(const ShortString& s) {
  // With ANSI off, the text goes to the console unchanged, escape bytes included.
  if (!doorKit.ansiEnabled) {
    conWrite(s.view());
    return;
  }
  AnsiLocalState& st = ansiLocal;
  // Plain text is gathered and written in runs, flushed before any action.
  int runStart = -1;
  auto flushRun = [&](int end) {
    if (runStart >= 0) conWrite(std::string_view(s.text + runStart, static_cast<size_t>(end - runStart)));
    runStart = -1;
  };
  for (int i = 0; i < s.len; ++i) {
    char c = s.text[i];
    if (c == kFormFeed) {
      flushRun(i);
      conClrScr();
    } else if (c == kTab) {
      flushRun(i);
      // A window narrower than a tab stop never reaches one: at most one stop's worth.
      int written = 0;
      do {
        conWrite(" ");
        ++written;
      } while (conWhereX() % kTabStop != 0 && written < kTabStop);
    } else if (c == kEsc) {
      flushRun(i);
      st.inSequence = true;
      st.justSawEsc = true;
    } else if (st.inSequence) {
      // An ESC not followed by "[" abandons the sequence, clears bold and blink, and writes the
      // ESC itself.
      if (st.justSawEsc && c != '[') {
        st.bold = st.blink = false;
        abandonSequence();
        conWrite(std::string_view(&kEsc, 1));
        continue;
      }
      st.justSawEsc = false;
      st.buffer.push(c);  // a full buffer stores no more
      // A carriage return inside a sequence discards the sequence.
      if (c == kCr) {
        abandonSequence();
      } else if (isTerminator(c)) {
        st.inSequence = false;
        // The buffer is copied and emptied before executing, so the next ESC starts from a clean
        // buffer.
        ShortString b = st.buffer;
        st.buffer.clear();
        ansiExecute(b);
      }
    } else if (runStart < 0) {
      runStart = i;
    }
  }
  // Text after the last action is written here. An unfinished sequence stays in ansiLocal.buffer
  // for the next call.
  flushRun(s.len);
}
