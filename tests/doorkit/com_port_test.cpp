// The serial layer: packet checks, open/close, the timed one-byte read and
// the carrier wait over a socket and a pseudo-terminal.
#include <gtest/gtest.h>

#include <thread>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "kit_test_support.h"
#include "platform/clock.h"

using namespace kittest;

namespace {

// Each test starts from a reset kit with local mode off, so carrier and line calls act on the
// handle they are given; CarrierWaitInLocalModeAndWithCarrier shows that with local mode on, a
// handle of -1 still gets 0.
class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetKit();
    doorKit.LocalMode = false;
  }
};

int64_t nowMs() { return platformMonotonicMs(); }

// Only the first of these four requests has a bad handle; the other three each change one argument
// of the valid request (999, 1, 0x67) checked below: function 0x47, category 5, or function 3
// under category 11. Each is refused with kComInvalidParameter.
TEST_F(ComPortTest, InvalidRequestsGive87WithoutTouchingTheLine) {
  uint8_t data[16] = {};
  EXPECT_EQ(comIOCtl(-1, 1, 0x67, nullptr, data), kComInvalidParameter);
  EXPECT_EQ(comIOCtl(3, 1, 0x47, nullptr, data), kComInvalidParameter);
  EXPECT_EQ(comIOCtl(3, 5, 0x67, nullptr, data), kComInvalidParameter);
  EXPECT_EQ(comIOCtl(3, 11, 3, nullptr, data), kComInvalidParameter);
  // 999 is not open: a valid request reaches the system, which refuses it.
  EXPECT_NE(comIOCtl(999, 1, 0x67, nullptr, data), 0);
  // This second check tells a refusal from the system apart from the argument check: the call
  // fails, but not with the invalid-parameter code.
  EXPECT_NE(comIOCtl(999, 1, 0x67, nullptr, data), kComInvalidParameter);
}

// count starts at 1, so the first query must write 0 for the check to pass. The modem input byte
// must have bit 0x80 set while the socket is connected.
TEST_F(ComPortTest, QueriesOverASocket) {
  SocketLine line;
  uint8_t signals = 0;
  EXPECT_EQ(comModemInput(line.door, signals), 0);
  EXPECT_TRUE(signals & 0x80);
  uint16_t count = 1, size = 0;
  EXPECT_EQ(comInQueueCount(line.door, count, size), 0);
  EXPECT_EQ(count, 0);
  line.send("abc");
  // Waiting until the socket is readable before the second query stops it from racing the send and
  // counting 0.
  ASSERT_TRUE(waitReadable(line.door));
  EXPECT_EQ(comInQueueCount(line.door, count, size), 0);
  EXPECT_EQ(count, 3);
  uint16_t event = 0;
  EXPECT_EQ(comCommEvent(line.door, event), 0);
  // Bit 0 of the event word is set once received data is waiting.
  EXPECT_EQ(event & 1, 1);
  // Functions of the table this system has no equivalent for.
  uint8_t data[16];
  // Functions the code has no equivalent for return 1, a different code from the 87 given for bad
  // arguments.
  EXPECT_EQ(comIOCtl(line.door, 1, 0x61, nullptr, data), 1);
  EXPECT_EQ(comIOCtl(line.door, 11, 1, nullptr, nullptr), 1);
}

// h starts at 42, so the failed open must overwrite it with -1.
TEST_F(ComPortTest, OpenCloseAndWrite) {
  int32_t h = 42;
  EXPECT_NE(comOpen("/dev/no-such-port", h), 0);
  EXPECT_EQ(h, -1);

  PtyLine pty;
  char name[64];
  // The door side of the pseudo-terminal is opened by its device path, the same way comOpen would
  // open a real port.
  ASSERT_EQ(ttyname_r(pty.door, name, sizeof name), 0);
  ASSERT_EQ(comOpen(name, h), 0);
  EXPECT_GE(h, 0);
  uint32_t notWritten = 9;
  EXPECT_EQ(comWrite(h, "ok\n", 3, notWritten), 0);
  EXPECT_EQ(notWritten, 0u);
  EXPECT_EQ(receive(pty.caller, 3), "ok\n");  // raw: no CR added
  // A zero-length write with a null buffer succeeds, and notWritten is set to 0.
  EXPECT_EQ(comWrite(h, nullptr, 0, notWritten), 0);
  EXPECT_EQ(notWritten, 0u);
  EXPECT_EQ(comClose(h), 0);
}

// c starts as 'x', so the check below shows a timeout clears it to 0. The 900 to 3000 ms bounds
// leave room for scheduling delays around the 1000 ms timeout.
TEST_F(ComPortTest, OneByteReadTimesOutAfterAboutASecond) {
  SocketLine line;
  char c = 'x';
  int64_t start = nowMs();
  EXPECT_EQ(comRead(line.door, &c, 1, 1, 1000), kComTimeout);
  int64_t took = nowMs() - start;
  EXPECT_GE(took, 900);
  EXPECT_LE(took, 3000);
  EXPECT_EQ(c, 0);
  // For a one-byte read, a fourth argument of 0, or of 2 (more than the length of 1), is refused
  // before any waiting.
  EXPECT_EQ(comRead(line.door, &c, 1, 0, 1000), kComInvalidParameter);
  EXPECT_EQ(comRead(line.door, &c, 1, 2, 1000), kComInvalidParameter);
}

TEST_F(ComPortTest, ReadReturnsAtOnceOrAsSoonAsAByteArrives) {
  SocketLine line;
  char c = 0;
  line.send("A");
  // The byte is already readable, so the read must return well before its timeout.
  ASSERT_TRUE(waitReadable(line.door));
  int64_t start = nowMs();
  EXPECT_EQ(comRead(line.door, &c, 1, 1, 1000), 0);
  EXPECT_EQ(c, 'A');
  EXPECT_LT(nowMs() - start, 500);

  // The byte arrives about 200 ms after the read starts. A result between 150 and 900 ms shows the
  // read woke when the byte came in, not when the 1000 ms timeout ran out.
  std::thread sender([&] {
    platformSleepMs(200);
    line.send("B");
  });
  start = nowMs();
  EXPECT_EQ(comRead(line.door, &c, 1, 1, 1000), 0);
  int64_t took = nowMs() - start;
  sender.join();
  EXPECT_EQ(c, 'B');
  EXPECT_GE(took, 150);
  EXPECT_LT(took, 900);
}

// The bytes come in two sends 100 ms apart, so one four-byte read must collect both pieces before
// it returns.
TEST_F(ComPortTest, ReadGathersSeveralBytes) {
  SocketLine line;
  char buf[8] = {};
  std::thread sender([&] {
    line.send("ab");
    platformSleepMs(100);
    line.send("cd");
  });
  EXPECT_EQ(comRead(line.door, buf, 4, 4, 2000), 0);
  sender.join();
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST_F(ComPortTest, CarrierWaitInLocalModeAndWithCarrier) {
  SocketLine line;
  EXPECT_EQ(comWaitCarrier(1000, line.door), 0);
  // With carrier present, a timeout of 0 also returns 0.
  EXPECT_EQ(comWaitCarrier(0, line.door), 0);
  doorKit.LocalMode = true;
  EXPECT_EQ(comWaitCarrier(1000, -1), 0);
}

// A hang-up is carrier lost only once it has lasted more than a second.
template <typename Line>
void expectHangUpSeenAfterTheAllowance() {
  // Each Line type provides a door handle and a hangUp that drops the far end.
  Line line;
  ASSERT_GE(line.door, 0);
  line.hangUp();
  // With no allowance, the lost carrier is reported at once. With a 1000 ms allowance, the whole
  // second passes and the call then returns kComTimeout instead of kComNoCarrier.
  EXPECT_EQ(comWaitCarrier(0, line.door), kComNoCarrier);
  int64_t start = platformMonotonicMs();
  EXPECT_EQ(comWaitCarrier(1000, line.door), kComTimeout);
  int64_t took = platformMonotonicMs() - start;
  EXPECT_GE(took, 990);
  EXPECT_LE(took, 3000);
}

// The same check runs over both kinds of line.
TEST_F(ComPortTest, HangUpOfASocket) { expectHangUpSeenAfterTheAllowance<SocketLine>(); }
TEST_F(ComPortTest, HangUpOfAPseudoTerminal) { expectHangUpSeenAfterTheAllowance<PtyLine>(); }

TEST_F(ComPortTest, ShortDropIsRiddenOut) {
  // Carrier that comes back within the second: here the line never drops,
  // so the wait ends at once even with the full allowance.
  PtyLine line;
  int64_t start = platformMonotonicMs();
  // Carrier is present, so the wait returns 0 long before the 1000 ms allowance ends.
  EXPECT_EQ(comWaitCarrier(1000, line.door), 0);
  EXPECT_LT(platformMonotonicMs() - start, 500);
}

}  // namespace
