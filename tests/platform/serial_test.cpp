// The caller's line over a pseudo-terminal and a socket pair.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

// Reads exactly `n` bytes from a plain descriptor, waiting at most 2 s.
std::string readExactly(int fd, size_t n) {
  std::string got;
  int64_t deadline = platformMonotonicMs() + 2000;
  while (got.size() < n && platformMonotonicMs() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Reads through serialRead until `n` bytes came, waiting at most 2 s.
std::string serialReadExactly(int fd, size_t n) {
  std::string got;
  int64_t deadline = platformMonotonicMs() + 2000;
  while (got.size() < n && platformMonotonicMs() < deadline) {
    char buf[512];
    int count = 0;
    EXPECT_EQ(serialRead(fd, buf, static_cast<int>(std::min(sizeof buf, n - got.size())), count), 0);
    if (count == 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 50);
    }
    got.append(buf, static_cast<size_t>(count));
  }
  return got;
}

void writeAll(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

void serialWriteAll(int fd, const std::string& s) {
  int written = 0;
  ASSERT_EQ(serialWrite(fd, s.data(), static_cast<int>(s.size()), written), 0);
  ASSERT_EQ(written, static_cast<int>(s.size()));
}

bool carrier(int fd) {
  uint8_t signals = 0;
  EXPECT_EQ(serialModemSignals(fd, signals), 0);
  return signals & 0x80;
}

// Carrier is gone once the other side has gone; waits for it at most 2 s.
bool carrierDropsSoon(int fd) {
  int64_t deadline = platformMonotonicMs() + 2000;
  while (platformMonotonicMs() < deadline) {
    if (!carrier(fd)) return true;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 20);
  }
  return false;
}

TEST(SerialTest, PseudoTerminalPassesBytesUnchanged) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(master, &before), 0);
  serialAdopt(slave);

  // CR, LF, Ctrl-C, Ctrl-Z, DEL and high bytes arrive as sent (XON/XOFF stay the BBS's).
  const std::string in = "a\r\nb\n\x03\x1a\x7f\x1b[A\xff\x80";
  writeAll(master, in);
  EXPECT_EQ(serialReadExactly(slave, in.size()), in);
  const std::string out = "x\ny\r\n\x07\xfe";
  serialWriteAll(slave, out);
  EXPECT_EQ(readExactly(master, out.size()), out);  // no LF to CR LF on the way out

  int count = -1;
  writeAll(master, "abc");
  uint16_t word = 0;
  int64_t deadline = platformMonotonicMs() + 2000;
  while (word == 0 && platformMonotonicMs() < deadline) ASSERT_EQ(serialEventWord(slave, word), 0);
  EXPECT_EQ(word & 1, 1);
  EXPECT_EQ(serialQueueCount(slave, count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(serialReadExactly(slave, 3), "abc");
  EXPECT_EQ(serialEventWord(slave, word), 0);
  EXPECT_EQ(word, 0);

  EXPECT_TRUE(carrier(slave));
  close(master);
  EXPECT_TRUE(carrierDropsSoon(slave));
  char buf[4];
  int got = -1;
  EXPECT_EQ(serialRead(slave, buf, 4, got), 0);  // EIO from the dead pty is a hang-up, not an error
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(carrier(slave));
  EXPECT_EQ(serialClose(slave), 0);
}

TEST(SerialTest, CloseRestoresTerminalSettings) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t{};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  ASSERT_TRUE(t.c_lflag & ICANON);
  serialAdopt(slave);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & ICRNL);
  int keep = dup(slave);
  EXPECT_EQ(serialClose(slave), 0);
  ASSERT_EQ(tcgetattr(keep, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_oflag & OPOST);
  close(keep);
  close(master);
}

TEST(SerialTest, SocketPairBothWaysAndHangup) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  serialAdopt(sv[0]);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  writeAll(sv[1], all);
  EXPECT_EQ(serialReadExactly(sv[0], all.size()), all);
  serialWriteAll(sv[0], all);
  EXPECT_EQ(readExactly(sv[1], all.size()), all);

  char buf[8];
  int got = -1;
  EXPECT_EQ(serialRead(sv[0], buf, 8, got), 0);  // nothing waiting: no wait either
  EXPECT_EQ(got, 0);
  int written = -1;
  EXPECT_EQ(serialWrite(sv[0], buf, 0, written), 0);
  EXPECT_EQ(written, 0);

  EXPECT_TRUE(carrier(sv[0]));
  close(sv[1]);
  EXPECT_TRUE(carrierDropsSoon(sv[0]));
  // Writing to the gone peer is an error, not a SIGPIPE.
  EXPECT_NE(serialWrite(sv[0], "x", 1, written), 0);
  uint16_t word = 1;
  EXPECT_EQ(serialEventWord(sv[0], word), 0);
  EXPECT_EQ(word, 0);  // end of stream is not a received character
  EXPECT_EQ(serialClose(sv[0]), 0);
}

TEST(SerialTest, EndOfFileOnReadIsRemembered) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  serialAdopt(fds[0]);
  writeAll(fds[1], "z");
  close(fds[1]);
  EXPECT_EQ(serialReadExactly(fds[0], 1), "z");
  char c;
  int got = -1;
  EXPECT_EQ(serialRead(fds[0], &c, 1, got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(carrier(fds[0]));
  serialClose(fds[0]);
}

TEST(SerialTest, OpenOfMissingDeviceFails) {
  int fd = 5;
  EXPECT_EQ(serialOpen("/dev/NO_SUCH_PORT_PALAVER", fd), ENOENT);
  EXPECT_EQ(fd, -1);
}

TEST(SerialTest, OpenByNameIgnoresCase) {
  char tmpl[] = "/tmp/palaver_port_XXXXXX";
  int made = mkstemp(tmpl);
  ASSERT_GE(made, 0);
  close(made);
  std::string upper(tmpl);
  for (size_t i = std::string("/tmp/").size(); i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  int fd = -1;
  EXPECT_EQ(serialOpen(upper.c_str(), fd), 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(serialClose(fd), 0);
  }
  unlink(tmpl);
}

}  // namespace
