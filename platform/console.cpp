// The in-memory text screen (window, cursor, attribute) and its ANSI mirror.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "util/charset.h"
#include "util/text_helpers.h"

ConsoleState console;

// What the mirror has not yet sent: per row the dirty span, -1 when clean.
static int16_t dirtyFrom[kConsoleMaxHeight];
static int16_t dirtyTo[kConsoleMaxHeight];
static bool anyDirty = false;      // some row holds a dirty span
static bool bellPending = false;   // a BEL waits to be sent
static int termX = -1, termY = -1;  // the terminal's cursor, -1 when unknown
static int termAttr = -1;           // the terminal's current colours, -1 when unknown
static int shownX = -1, shownY = -1;  // where the last flush left the cursor

// Bytes gathered for the terminal; sent when full and at the end of a flush.
static char outBuf[8192];
static int outLen = 0;

// The thread that set the screen up: only it flushes on its own accord.
static pthread_t consoleThread;
static std::atomic<bool> consoleThreadKnown{false};  // set after consoleThread

static bool mirrorUtf8 = false;    // the terminal takes UTF-8, not CP437 bytes
static const uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The sysop's terminal is written without ever blocking: what it does not take
// at once waits in the backlog; a backlog that outgrows its limit is dropped
// and the whole screen is repainted from the cells once the terminal has room.
static constexpr int kBacklogMax = 65536;
static char backlog[kBacklogMax];
static int backlogLen = 0;
static bool repaintPending = false;
static int writeFd = -1;             // the terminal, opened again without blocking
static bool sharedNonBlocking = false;  // no own opening: the flag was set on the shared one

// Writes what the terminal takes now from the front of the backlog.
static void drainBacklog() {
  int done = 0;
  while (done < backlogLen) {
    ssize_t n = write(writeFd, backlog + done, static_cast<size_t>(backlogLen - done));
    if (n > 0) {
      done += static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full (or gone): the rest waits for room
    }
  }
  std::memmove(backlog, backlog + done, static_cast<size_t>(backlogLen - done));
  backlogLen -= done;
}

static void outSend() {
  if (repaintPending || writeFd < 0) {
    outLen = 0;  // the repaint will show the cells instead
    return;
  }
  if (backlogLen + outLen > kBacklogMax) {
    // The terminal is not keeping up: stop feeding it and repaint later.
    backlogLen = 0;
    repaintPending = true;
    outLen = 0;
    return;
  }
  std::memcpy(backlog + backlogLen, outBuf, static_cast<size_t>(outLen));
  backlogLen += outLen;
  outLen = 0;
  drainBacklog();
}

static void outBytes(const char* s, int n) {
  while (n > 0) {
    if (outLen == static_cast<int>(sizeof outBuf)) outSend();
    int room = static_cast<int>(sizeof outBuf) - outLen;
    int k = n < room ? n : room;
    std::memcpy(outBuf + outLen, s, static_cast<size_t>(k));
    outLen += k;
    s += k;
    n -= k;
  }
}

static void outChar(char c) { outBytes(&c, 1); }

static void outNum(int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) outChar(digits[--n]);
}

// Cursor to a 0-based screen position.
static void outMoveTo(int x, int y) {
  outBytes("\x1b[", 2);
  outNum(y + 1);
  outChar(';');
  outNum(x + 1);
  outChar('H');
  termX = x;
  termY = y;
}

// Colours of a PC attribute: ANSI order, bright foreground as 90-97, blink as 5.
static void outAttr(uint8_t attr) {
  int fg = attr & 0x0f;
  int bg = (attr >> 4) & 0x07;
  outBytes("\x1b[0;", 4);
  outNum((fg >= 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
  outChar(';');
  outNum(40 + kPcToAnsi[bg]);
  if (attr & 0x80) outBytes(";5", 2);
  outChar('m');
  termAttr = attr;
}

static bool mirrored() { return console.mirrorFd >= 0; }

static void markDirty(int y, int from, int to) {
  if (!mirrored()) return;
  if (dirtyFrom[y] < 0 || from < dirtyFrom[y]) dirtyFrom[y] = static_cast<int16_t>(from);
  if (to > dirtyTo[y]) dirtyTo[y] = static_cast<int16_t>(to);
  anyDirty = true;
}

static void clearDirty() {
  for (int y = 0; y < kConsoleMaxHeight; ++y) dirtyFrom[y] = dirtyTo[y] = -1;
  anyDirty = false;
}
[[maybe_unused]] static const bool dirtyStartsClean = (clearDirty(), true);

// One cell's CP437 character in the terminal's encoding; control bytes would
// act, not show.
static void outCell(char c) {
  unsigned char ch = static_cast<unsigned char>(c);
  if (ch < 32 || ch == 127) {
    outChar('.');
  } else if (ch < 128 || !mirrorUtf8) {
    outChar(c);
  } else {
    char utf8[kCharsetMaxBytes];
    outBytes(utf8, Utf8Encode(Cp437ToUnicode(ch), utf8));
  }
}

// Puts the dirty cells into the output buffer.
static void emitDirty() {
  if (!anyDirty) return;
  for (int y = 0; y < console.height; ++y) {
    if (dirtyFrom[y] < 0) continue;
    for (int x = dirtyFrom[y]; x <= dirtyTo[y]; ++x) {
      const ConsoleCell& c = console.cells[y][x];
      if (termX != x || termY != y) outMoveTo(x, y);
      if (termAttr != c.attr) outAttr(c.attr);
      outCell(c.ch);
      // At the right edge the terminal's own wrap state is uncertain.
      termX = x + 1 < console.width ? x + 1 : -1;
    }
    dirtyFrom[y] = dirtyTo[y] = -1;
  }
  anyDirty = false;
}

static void blankCells(int y, int from, int to) {
  for (int x = from; x <= to; ++x) console.cells[y][x] = ConsoleCell{' ', console.attr};
  markDirty(y, from, to);
}

// Moves the window's rows up by one and blanks its bottom row.
static void scrollWindow() {
  int left = console.winLeft, right = console.winRight;
  bool fullWidth = left == 0 && right == console.width - 1;
  // Let the terminal scroll the same rows (cheaper than repainting them) once
  // it shows what they hold now.
  bool terminalScrolls = mirrored() && fullWidth;
  if (terminalScrolls) emitDirty();
  size_t span = static_cast<size_t>(right - left + 1) * sizeof(ConsoleCell);
  for (int y = console.winTop; y < console.winBottom; ++y)
    std::memmove(&console.cells[y][left], &console.cells[y + 1][left], span);
  if (terminalScrolls) {
    outBytes("\x1b[", 2);
    outNum(console.winTop + 1);
    outChar(';');
    outNum(console.winBottom + 1);
    outChar('r');
    outMoveTo(0, console.winBottom);
    outChar('\n');
    outBytes("\x1b[r", 3);
    termX = termY = -1;
    // The terminal fills the new row in its own way; paint it ourselves.
    for (int x = left; x <= right; ++x) console.cells[console.winBottom][x] = ConsoleCell{' ', console.attr};
    markDirty(console.winBottom, left, right);
  } else {
    for (int y = console.winTop; y < console.winBottom; ++y) markDirty(y, left, right);
    blankCells(console.winBottom, left, right);
  }
}

static void lineFeed() {
  if (console.cursorY < console.winBottom)
    ++console.cursorY;
  else
    scrollWindow();
}

static void restoreTerminal() {
  // Only async-signal-safe work: this may run from a fatal signal. The write
  // does not block, so a stuck terminal cannot hold up the end.
  static const char reset[] = "\x18\x1b[0m\x1b[?25h";
  if (writeFd >= 0) {
    ssize_t n = write(writeFd, reset, sizeof reset - 1);
    (void)n;
  }
  if (sharedNonBlocking && console.mirrorFd >= 0) {
    int flags = fcntl(console.mirrorFd, F_GETFL);
    if (flags >= 0) fcntl(console.mirrorFd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// Gives up the non-blocking descriptor (before mirrorFd changes).
static void closeWriteFd() {
  if (writeFd >= 0 && writeFd != console.mirrorFd) close(writeFd);
  if (sharedNonBlocking && console.mirrorFd >= 0) {
    int flags = fcntl(console.mirrorFd, F_GETFL);
    if (flags >= 0) fcntl(console.mirrorFd, F_SETFL, flags & ~O_NONBLOCK);
  }
  sharedNonBlocking = false;
  writeFd = -1;
}

// A descriptor for the terminal whose writes never block, without changing
// the mode of the one shared with the BBS: a fresh opening of the same device.
static int openNonBlocking(int fd) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int w = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (w >= 0) return w;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) sharedNonBlocking = true;
  return fd;
}

void conReset(int width, int height) {
  if (width < 1) width = 1;
  if (width > kConsoleMaxWidth) width = kConsoleMaxWidth;
  if (height < 1) height = 1;
  if (height > kConsoleMaxHeight) height = kConsoleMaxHeight;
  console.width = width;
  console.height = height;
  console.winLeft = 0;
  console.winTop = 0;
  console.winRight = width - 1;
  console.winBottom = height - 1;
  console.cursorX = 0;
  console.cursorY = 0;
  console.attr = 0x07;
  closeWriteFd();
  console.mirrorFd = -1;
  // Cells outside the size are never read, and a larger size comes only
  // through here: clearing just these keeps an 80x25 door's other pages of
  // the screen untouched.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) console.cells[y][x] = ConsoleCell{};
  clearDirty();
  bellPending = false;
  termX = termY = termAttr = -1;
  shownX = shownY = -1;
  outLen = 0;
  backlogLen = 0;
  repaintPending = false;
  mirrorUtf8 = false;
}

void conInit(int mirrorFd) {
  int width = 80, height = 25;
  winsize ws{};
  if (mirrorFd >= 0 && ioctl(mirrorFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
  }
  conReset(width, height);
  console.mirrorFd = mirrorFd;
  if (mirrorFd >= 0) writeFd = openNonBlocking(mirrorFd);
  mirrorUtf8 = conLocaleIsUtf8();
  if (!consoleThreadKnown.load(std::memory_order_acquire)) {
    consoleThread = pthread_self();
    consoleThreadKnown.store(true, std::memory_order_release);
  }
  if (mirrorFd >= 0) {
    static bool restoreAdded = false;
    if (!restoreAdded) platformAddTerminalRestore(restoreTerminal);
    restoreAdded = true;
    for (int y = 0; y < console.height; ++y) markDirty(y, 0, console.width - 1);
  }
}

bool conPresent() { return console.mirrorFd >= 0; }

void conSetMirrorUtf8(bool on) { mirrorUtf8 = on; }

bool conLocaleIsUtf8() {
  // The first of these that is set decides, as for the C library's LC_CTYPE.
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = getenv(name);
    if (value && *value) break;
  }
  if (!value) return false;
  for (const char* p = value; *p; ++p) {
    if (*p != '.') continue;
    std::string_view codeset(p + 1, strcspn(p + 1, "@"));
    return EqualsIgnoreCase(codeset, "UTF-8") || EqualsIgnoreCase(codeset, "UTF8");
  }
  return false;
}

// True when both descriptors lead to the same terminal device.
static bool sameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void conOpenLocal(int lineFd) {
  static bool opened = false;  // the screen has been set up once
  int fd = (isatty(STDOUT_FILENO) && !sameTerminal(STDOUT_FILENO, lineFd)) ? STDOUT_FILENO : -1;
  if (!opened) {
    conInit(fd);
    opened = true;
  } else if (fd < 0) {
    closeWriteFd();
    console.mirrorFd = -1;
  }
}

void conWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > console.width || bottom > console.height || left > right || top > bottom)
    return;
  console.winLeft = left - 1;
  console.winTop = top - 1;
  console.winRight = right - 1;
  console.winBottom = bottom - 1;
  // A new window starts with the cursor in its corner, as the PC console does.
  console.cursorX = console.winLeft;
  console.cursorY = console.winTop;
}

void conGetWindow(int& left, int& top, int& right, int& bottom) {
  left = console.winLeft + 1;
  top = console.winTop + 1;
  right = console.winRight + 1;
  bottom = console.winBottom + 1;
}

void conGotoXY(int x, int y) {
  int sx = console.winLeft + x - 1;
  int sy = console.winTop + y - 1;
  if (x < 1 || y < 1 || sx > console.winRight || sy > console.winBottom) return;
  console.cursorX = sx;
  console.cursorY = sy;
}

int conWhereX() { return console.cursorX - console.winLeft + 1; }
int conWhereY() { return console.cursorY - console.winTop + 1; }

void conClrScr() {
  for (int y = console.winTop; y <= console.winBottom; ++y) blankCells(y, console.winLeft, console.winRight);
  console.cursorX = console.winLeft;
  console.cursorY = console.winTop;
}

void conClrEol() { blankCells(console.cursorY, console.cursorX, console.winRight); }

void conSetAttr(uint8_t attr) { console.attr = attr; }
uint8_t conAttr() { return console.attr; }

void conSetForeground(uint8_t fg) { console.attr = static_cast<uint8_t>((console.attr & 0x70) | (fg & 0x8f)); }

void conSetBackground(uint8_t bg) {
  console.attr = static_cast<uint8_t>((console.attr & 0x8f) | ((bg & 0x07) << 4));
}

void conWrite(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\r':
        console.cursorX = console.winLeft;
        break;
      case '\n':
        console.cursorX = console.winLeft;
        lineFeed();
        break;
      case '\b':
        if (console.cursorX > console.winLeft) --console.cursorX;
        break;
      case '\a':
        bellPending = mirrored();
        break;
      default:
        console.cells[console.cursorY][console.cursorX] = ConsoleCell{c, console.attr};
        markDirty(console.cursorY, console.cursorX, console.cursorX);
        if (console.cursorX < console.winRight) {
          ++console.cursorX;
        } else {
          console.cursorX = console.winLeft;
          lineFeed();
        }
        break;
    }
  }
}

// Starts the whole screen again: cancels any sequence cut short by a dropped
// backlog, resets colours and scrolling region, and marks every cell to send.
static void beginRepaint() {
  repaintPending = false;
  outBytes("\x18\x1b[0m\x1b[r", 8);
  termX = termY = termAttr = -1;
  shownX = shownY = -1;
  for (int y = 0; y < console.height; ++y) markDirty(y, 0, console.width - 1);
}

void conFlush() {
  if (!mirrored()) return;
  if (backlogLen > 0) drainBacklog();
  if (repaintPending) {
    pollfd p{writeFd, POLLOUT, 0};
    if (backlogLen > 0 || poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return;  // still stuck
    beginRepaint();
  }
  if (!anyDirty && !bellPending && shownX == console.cursorX && shownY == console.cursorY) return;
  emitDirty();
  if (bellPending) outChar('\a');
  bellPending = false;
  if (termX != console.cursorX || termY != console.cursorY) outMoveTo(console.cursorX, console.cursorY);
  shownX = console.cursorX;
  shownY = console.cursorY;
  outSend();
}

int conWaitWritableFd() { return mirrored() && (repaintPending || backlogLen > 0) ? writeFd : -1; }

// Flushes when called on the screen's own thread (waits and key polls do this).
void conFlushIfOwner() {
  if (consoleThreadKnown.load(std::memory_order_acquire) && pthread_equal(consoleThread, pthread_self())) conFlush();
}

ConsoleCell conCell(int x, int y) {
  if (x < 1 || y < 1 || x > console.width || y > console.height) return ConsoleCell{};
  return console.cells[y - 1][x - 1];
}

std::string_view conRowText(int y) {
  static char rowText[kConsoleMaxWidth];
  if (y < 1 || y > console.height) return std::string_view();
  for (int x = 0; x < console.width; ++x) rowText[x] = console.cells[y - 1][x].ch;
  return std::string_view(rowText, static_cast<size_t>(console.width));
}
