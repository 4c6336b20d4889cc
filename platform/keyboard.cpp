// The local keyboard: raw terminal input with PC scan codes, or plain bytes.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/console.h"
#include "platform/process.h"

inline constexpr char kEsc = 27;
inline constexpr int kEscWaitMs = 30;  // a sequence's bytes arrive together; a lone ESC does not

// Keys ready to be read, as a ring.
inline constexpr int kQueueSize = 256;
// Bytes read from the terminal that may still be the start of a sequence.
inline constexpr int kRawSize = 64;

struct KeyboardState {
  int fd = -1;
  bool isTerminal = false;
  bool atEnd = false;  // the input has ended: no more keys
  char queue[kQueueSize];
  int head = 0, count = 0;
  char raw[kRawSize];
  int rawLen = 0;
};
static KeyboardState kbd;

// The terminal's settings before raw mode, for the restore at exit.
static termios savedTerminal;
static std::atomic<int> rawFd{-1};

static void restoreKeyboard() {
  int fd = rawFd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &savedTerminal);
}

static void push(char c) {
  if (kbd.count == kQueueSize) return;  // a full queue drops keys like a full type-ahead buffer
  kbd.queue[(kbd.head + kbd.count) % kQueueSize] = c;
  ++kbd.count;
}

static void pushScan(int scan) {
  push(0);
  push(static_cast<char>(scan));
}

// Reads what is waiting (up to `waitMs`) into the raw buffer; false when nothing came.
static bool readMore(int waitMs) {
  if (kbd.fd < 0 || kbd.atEnd || kbd.rawLen == kRawSize) return false;
  pollfd p{kbd.fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  ssize_t n = read(kbd.fd, kbd.raw + kbd.rawLen, static_cast<size_t>(kRawSize - kbd.rawLen));
  if (n > 0) {
    kbd.rawLen += static_cast<int>(n);
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) kbd.atEnd = true;
  return false;
}

static int csiTildeScan(int number) {
  switch (number) {
    case 1: case 7: return 71;   // Home
    case 2: return 82;           // Ins
    case 3: return 83;           // Del
    case 4: case 8: return 79;   // End
    case 5: return 73;           // PgUp
    case 6: return 81;           // PgDn
    case 11: case 12: case 13: case 14: case 15: return 59 + number - 11;  // F1-F5
    case 17: case 18: case 19: case 20: case 21: return 64 + number - 17;  // F6-F10
    default: return 0;
  }
}

static int letterScan(char c) {
  switch (c) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
  }
}

// Length of the escape sequence at the start of the raw buffer, 0 while it
// is incomplete; sets `scan` (0 for a sequence without a PC key).
static int sequenceLength(int& scan) {
  scan = 0;
  const char* r = kbd.raw;
  if (kbd.rawLen < 2) return 0;
  if (r[1] == 'O') {  // SS3: application cursor keys and F1-F4
    if (kbd.rawLen < 3) return 0;
    scan = letterScan(r[2]);
    return 3;
  }
  // CSI: "[", parameters, then one final byte; the Linux console's F1-F5 are "[[A".."[[E".
  if (kbd.rawLen >= 3 && r[2] == '[') {
    if (kbd.rawLen < 4) return 0;
    if (r[3] >= 'A' && r[3] <= 'E') scan = 59 + (r[3] - 'A');
    return 4;
  }
  int number = -1;     // the key's number; parameters after ";" are modifiers
  bool firstParam = true;
  for (int i = 2; i < kbd.rawLen; ++i) {
    char c = r[i];
    if (c >= '0' && c <= '9') {
      if (firstParam && number < 1000) number = (number < 0 ? 0 : number * 10) + (c - '0');
    } else if (c == ';') {
      firstParam = false;
    } else if (c >= 0x40 && c <= 0x7e) {
      scan = c == '~' ? csiTildeScan(number) : letterScan(c);
      return i + 1;
    } else if (c < 0x20 || c > 0x7e) {
      return -1;  // not a sequence after all
    }
  }
  return 0;
}

static void consume(int n) {
  for (int i = n; i < kbd.rawLen; ++i) kbd.raw[i - n] = kbd.raw[i];
  kbd.rawLen -= n;
}

// Turns the raw bytes into keys.
static void translate() {
  while (kbd.rawLen > 0) {
    char c = kbd.raw[0];
    if (!kbd.isTerminal) {
      push(c);
      consume(1);
      continue;
    }
    if (c != kEsc) {
      if (c == '\r' || c == '\n')
        c = 13;
      else if (c == 127)
        c = 8;
      push(c);
      consume(1);
      continue;
    }
    if (kbd.rawLen == 1 && !readMore(kEscWaitMs)) {
      push(kEsc);  // nothing followed: the ESC key itself
      consume(1);
      continue;
    }
    if (kbd.raw[1] != '[' && kbd.raw[1] != 'O') {
      push(kEsc);
      consume(1);
      continue;
    }
    int scan = 0;
    int len = sequenceLength(scan);
    while (len == 0 && readMore(kEscWaitMs)) len = sequenceLength(scan);
    if (len <= 0) {
      push(kEsc);  // a broken sequence: its bytes are ordinary keys
      consume(1);
      continue;
    }
    if (scan) pushScan(scan);
    consume(len);
  }
}

bool kbdIsTerminal() { return kbd.isTerminal; }

void kbdInit(int fd, bool isTerminal) {
  kbdReset();
  kbd.fd = fd;
  kbd.isTerminal = isTerminal && fd >= 0;
  if (!kbd.isTerminal) return;
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  savedTerminal = t;
  rawFd.store(fd);
  static bool restoreAdded = false;
  if (!restoreAdded) platformAddTerminalRestore(restoreKeyboard);
  restoreAdded = true;
  // Ctrl-C keeps its signal, so the sysop can still end the door cleanly.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Suspend and quit would leave the caller's line unattended or skip the chain.
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  tcsetattr(fd, TCSANOW, &t);
}

bool kbdKeyPressed() {
  conFlushIfOwner();
  if (kbd.count == 0 && readMore(0)) translate();
  return kbd.count > 0;
}

char kbdReadKey() {
  conFlushIfOwner();
  while (kbd.count == 0) {
    if (kbd.fd < 0 || kbd.atEnd) return 0;
    if (readMore(200)) translate();
  }
  char c = kbd.queue[kbd.head];
  kbd.head = (kbd.head + 1) % kQueueSize;
  --kbd.count;
  return c;
}

void kbdOpenLocal(int lineFd, bool localSession) {
  struct stat in {}, line {};
  bool isLine = lineFd >= 0 && fstat(STDIN_FILENO, &in) == 0 && fstat(lineFd, &line) == 0 &&
                in.st_dev == line.st_dev && in.st_ino == line.st_ino;
  if (isatty(STDIN_FILENO) && !isLine)
    kbdInit(STDIN_FILENO, true);
  else if (localSession && !isLine && fcntl(STDIN_FILENO, F_GETFD) >= 0)
    kbdInit(STDIN_FILENO, false);
  else
    kbdInit(-1, false);
}

// An ended input is no longer worth polling: it would report end of file at once.
int kbdFd() { return kbd.atEnd ? -1 : kbd.fd; }

bool kbdQueued() { return kbd.count > 0 || kbd.rawLen > 0; }

void kbdPush(std::string_view keys) {
  for (char c : keys) push(c);
}

void kbdReset() {
  restoreKeyboard();
  rawFd.store(-1);
  kbd.fd = -1;
  kbd.isTerminal = false;
  kbd.atEnd = false;
  kbd.head = kbd.count = 0;
  kbd.rawLen = 0;
}
