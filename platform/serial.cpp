// The caller's line on Linux: serial port, pseudo-terminal, socket or pipe.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

// Per-descriptor facts, lock-free because the watchdog thread checks carrier.
inline constexpr int kMaxLineFd = 1024;
inline constexpr uint8_t kHungUp = 1;      // the other side has gone
inline constexpr uint8_t kKindKnown = 2;   // kIsSocket below is valid
inline constexpr uint8_t kIsSocket = 4;    // sends go through send(MSG_NOSIGNAL)
inline constexpr uint8_t kModemKnown = 8;  // kHasModem below is valid
inline constexpr uint8_t kHasModem = 16;   // a terminal with modem signals (a real serial port)
static std::atomic<uint8_t> lineFlags[kMaxLineFd];

inline constexpr uint8_t kCarrierPresent = 0x80 | 0x20 | 0x10;  // DCD, DSR, CTS
inline constexpr int kWriteWaitMs = 60000;  // longest wait for a full line to drain

// Terminal settings saved by serialAdopt, put back at exit or close.
inline constexpr int kMaxSaved = 4;
struct SavedTerminal {
  std::atomic<int> fd{-1};
  termios settings{};
};
static SavedTerminal saved[kMaxSaved];

static bool tracked(int fd) { return fd >= 0 && fd < kMaxLineFd; }

static void markHungUp(int fd) {
  if (tracked(fd)) lineFlags[fd].fetch_or(kHungUp);
}

static bool hungUp(int fd) { return tracked(fd) && (lineFlags[fd].load() & kHungUp); }

static bool isSocket(int fd) {
  if (!tracked(fd)) return false;
  uint8_t f = lineFlags[fd].load();
  if (!(f & kKindKnown)) {
    struct stat st {};
    f = kKindKnown;
    if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) f |= kIsSocket;
    lineFlags[fd].fetch_or(f);
  }
  return f & kIsSocket;
}

static void restoreTerminals() {
  for (SavedTerminal& s : saved) {
    int fd = s.fd.load();
    if (fd >= 0) tcsetattr(fd, TCSANOW, &s.settings);
  }
}

int serialOpen(const char* name, int& fd) {
  std::string path = platformResolvePath(name ? name : "");
  // Non-blocking open: a port without carrier and CLOCAL would hold open() up.
  fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    fd = -1;
    return code;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  serialAdopt(fd);
  return 0;
}

void serialAdopt(int fd) {
  if (tracked(fd)) lineFlags[fd].store(0);
  if (fd < 0 || !isatty(fd)) return;
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  static bool restoreAdded = false;
  bool known = false;
  for (SavedTerminal& s : saved) known = known || s.fd.load() == fd;
  for (SavedTerminal& s : saved) {
    if (known) break;
    if (s.fd.load() < 0) {
      s.settings = t;
      s.fd.store(fd);
      known = true;
    }
  }
  if (!restoreAdded) platformAddTerminalRestore(restoreTerminals);
  restoreAdded = true;
  // Bytes pass unchanged; speed, size, parity and flow control stay the BBS's.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IUCLC | PARMRK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

bool serialIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

int serialClose(int fd) {
  for (SavedTerminal& s : saved) {
    if (s.fd.load() == fd) {
      tcsetattr(fd, TCSANOW, &s.settings);
      s.fd.store(-1);
    }
  }
  if (tracked(fd)) lineFlags[fd].store(0);
  return close(fd) == 0 ? 0 : errno;
}

int serialWrite(int fd, const void* buf, int count, int& written) {
  written = 0;
  if (count <= 0) return 0;
  int64_t waited = 0;
  for (;;) {
    ssize_t n = isSocket(fd) ? send(fd, buf, static_cast<size_t>(count), MSG_NOSIGNAL)
                             : write(fd, buf, static_cast<size_t>(count));
    if (n >= 0) {
      written = static_cast<int>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE || errno == EIO || errno == ECONNRESET) markHungUp(fd);
      return errno;
    }
    // A descriptor left non-blocking by the BBS: wait as a blocking one would,
    // but not past the other side hanging up or a line that never drains.
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, 100);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      markHungUp(fd);
      return EPIPE;
    }
    if (r == 0 && (waited += 100) >= kWriteWaitMs) return EAGAIN;
  }
}

int serialRead(int fd, void* buf, int count, int& got) {
  got = 0;
  if (count <= 0) return 0;
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) return errno == EINTR ? 0 : errno;
  if (r == 0) return 0;
  if (p.revents & POLLNVAL) return EBADF;
  if (!(p.revents & POLLIN)) {
    markHungUp(fd);  // POLLHUP or POLLERR with nothing left to read
    return 0;
  }
  ssize_t n = read(fd, buf, static_cast<size_t>(count));
  if (n > 0) {
    got = static_cast<int>(n);
    return 0;
  }
  if (n == 0) {
    markHungUp(fd);
    return 0;
  }
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  // A pseudo-terminal whose master has closed reads EIO: the caller is gone.
  if (errno == EIO || errno == ECONNRESET) {
    markHungUp(fd);
    return 0;
  }
  return errno;
}


// Whether the line has modem signals, asked once: the main loop checks carrier
// on every pass, and a pseudo-terminal or socket needs no ioctl for it.
static bool hasModemSignals(int fd) {
  if (!tracked(fd)) {
    int bits = 0;
    return isatty(fd) && ioctl(fd, TIOCMGET, &bits) == 0;
  }
  uint8_t f = lineFlags[fd].load();
  if (!(f & kModemKnown)) {
    int bits = 0;
    f = kModemKnown;
    if (isatty(fd) && ioctl(fd, TIOCMGET, &bits) == 0) f |= kHasModem;
    lineFlags[fd].fetch_or(f);
  }
  return f & kHasModem;
}

bool serialHasModemSignals(int fd) { return fd >= 0 && hasModemSignals(fd); }

int serialModemSignals(int fd, uint8_t& signals) {
  signals = 0;
  if (fd < 0) return EBADF;
  if (platformHangupSeen()) return 0;
  int bits = 0;
  if (hasModemSignals(fd)) {
    if (ioctl(fd, TIOCMGET, &bits) != 0) return errno;
    termios t{};
    bool clocal = tcgetattr(fd, &t) == 0 && (t.c_cflag & CLOCAL);
    if (bits & TIOCM_CTS) signals |= 0x10;
    if (bits & TIOCM_DSR) signals |= 0x20;
    if (bits & TIOCM_RI) signals |= 0x40;
    if (clocal || (bits & TIOCM_CD)) signals |= 0x80;
    return 0;
  }
  if (hungUp(fd)) return 0;
  pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (poll(&p, 1, 0) > 0) {
    if (p.revents & POLLNVAL) return EBADF;
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) {
      markHungUp(fd);
      return 0;
    }
  }
  signals = kCarrierPresent;
  return 0;
}

int serialQueueCount(int fd, int& count) {
  count = 0;
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return errno;
  count = n;
  return 0;
}

int serialEventWord(int fd, uint16_t& word) {
  word = 0;
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) return errno == EINTR ? 0 : errno;
  if (r > 0 && (p.revents & POLLNVAL)) return EBADF;
  if (r > 0 && (p.revents & POLLIN)) {
    // After a hang-up a socket stays readable at end of stream: only real bytes count.
    int waiting = 1;
    if (hungUp(fd) && (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)) return 0;
    word = 1;
  }
  return 0;
}
