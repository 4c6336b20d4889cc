// Caller output: routing text to the caller's line and the local console, and
// the ANSI sequence builders.
#include "doorkit/output.h"

#include <cstring>
#include <string>

#include "doorkit/ansi_local.h"
#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "platform/console.h"
#include "platform/process.h"
#include "util/charset.h"
#include "util/text_helpers.h"

const uint8_t pcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

constexpr char kEsc = 27;
constexpr char kShiftOut = 14;
constexpr uint32_t kPCharMax = 65535;  // zero-terminated texts have a 16-bit length
constexpr int kStalledWritePauseMs = 5;

// Writes all bytes to the caller's line, resuming after partial writes; an
// error drops the rest. A line that accepts nothing while carrier is gone is
// given up as well, so a dead line never holds the door.
void portWrite(const char* p, uint32_t count) {
  while (count > 0) {
    uint32_t notWritten = 0;
    int rc = comWrite(doorKit.ActivePort, p, count, notWritten);
    if (rc != 0 || notWritten > count) return;
    uint32_t accepted = count - notWritten;
    if (accepted == 0) {
      if (comWaitCarrier(0, doorKit.ActivePort) != 0) return;
      platformSleepMs(kStalledWritePauseMs);
      continue;
    }
    p += accepted;
    count = notWritten;
  }
}

// The local screen is a PC text screen: a UTF-8 caller's characters are kept
// there as CP437 cells, one per character, as the caller's terminal shows them.
struct LocalViewState {
  Utf8Carry carry;    // a character split between two writes
  std::string cells;  // the last converted text
};
LocalViewState localView;

std::string_view localText(std::string_view s) {
  if (CallerCharset() != Charset::kUtf8) return s;
  localView.cells.clear();
  Utf8ToCp437Cells(s, localView.carry, localView.cells);
  return localView.cells;
}

void localRender(const ShortString& s) {
  std::string_view text = localText(s.view());
  if (doorKit.data.UserTerm == 0)
    conWrite(text);
  else
    ansiLocalWrite(ShortString(text));
}

void localWritePieces(const char* p, uint32_t len) {
  uint32_t pos = 0;
  while (pos < len) {
    uint32_t n = len - pos < kShortStringMax ? len - pos : kShortStringMax;
    ansiLocalWrite(ShortString(localText(std::string_view(p + pos, n))));
    pos += n;
  }
}

ShortString sequence(uint16_t n, char final) {
  if (!doorKit.ansiEnabled) return ShortString();
  ShortString r;
  r += kEsc;
  r += '[';
  r += IntToText(n);
  r += final;
  return r;
}

}  // namespace

void ansiInit() {
  doorKit.ansiEnabled = true;
  conSetAttr(0x07);
}

void doorWrite(const ShortString& s) {
  if (doorKit.LocalMode) {
    localRender(s);
  } else {
    portWrite(s.text, s.len);
    if (doorKit.LocalOutput) localRender(s);
  }
  conFlush();
}

void doorWriteLn(const ShortString& s) {
  if (doorKit.LocalMode) {
    ansiLocalWrite(ShortString(localText(s.view())));
    conWrite("\r\n");
    conFlush();
    return;
  }
  doorWrite(s + "\r\n");
}

void doorWritePChar(const char* p) {
  if (!p) return;
  size_t full = std::strlen(p);
  uint32_t len = full > kPCharMax ? kPCharMax : static_cast<uint32_t>(full);
  bool local = doorKit.LocalMode || doorKit.LocalOutput;
  if (!doorKit.LocalMode) portWrite(p, len);
  if (local) {
    if (doorKit.data.UserTerm == 0)
      conWrite(localText(std::string_view(p, len)));
    else
      localWritePieces(p, len);
  }
  conFlush();
}

void doorLocalWritePChar(const char* p) {
  if (!p) return;
  localWritePieces(p, static_cast<uint32_t>(std::strlen(p)));
  conFlush();
}

ShortString ansiClrScr() {
  if (!doorKit.ansiEnabled) return ShortString();
  return ShortString("\x1b[2J");
}

ShortString ansiClrEol() {
  if (!doorKit.ansiEnabled) return ShortString();
  return ShortString("\x1b[K");
}

ShortString ansiGotoXY(uint16_t x, uint16_t y) {
  if (!doorKit.ansiEnabled) return ShortString();
  ShortString r("\x1b[");
  r += IntToText(y);
  r += ';';
  r += IntToText(x);
  r += 'H';
  return r;
}

ShortString ansiUp(uint16_t n) { return sequence(n, 'A'); }
ShortString ansiDown(uint16_t n) { return sequence(n, 'B'); }
ShortString ansiRight(uint16_t n) { return sequence(n, 'C'); }
ShortString ansiLeft(uint16_t n) { return sequence(n, 'D'); }

ShortString ansiColor(uint8_t fg, uint8_t bg) {
  if (!doorKit.ansiEnabled) return ShortString();
  // Building a colour leaves the local console alone: the interpreter sets the
  // colour when the sequence is rendered, so the sysop sees text in the colour
  // the caller sees it, even when a whole display is built before it is written.
  ShortString r("\x1b[");
  r += bg > 7 ? "5;" : "0;";
  r += fg > 7 ? "1;" : "2;";
  r += IntToText(30 + pcToAnsi[fg % 8]);
  r += ';';
  r += IntToText(40 + pcToAnsi[bg % 8]);
  r += 'm';
  return r;
}

ShortString ansiAttr(uint8_t a) { return ansiColor(a & 15, a >> 4); }

ShortString ansiMusic(const ShortString& m) {
  if (!doorKit.ansiEnabled) return ShortString();
  ShortString r("\x1b[MF");
  r += m;
  r += kShiftOut;
  return r;
}
