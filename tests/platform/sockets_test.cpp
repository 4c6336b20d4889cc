// Sockets over the loopback: error codes, accept, receive and the readable wait.
#include "platform/sockets.h"

#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The loopback address as four bytes in dotted order; it is used to bind, to connect and to
// compare with the addresses the socket layer reports.
const uint8_t kLoopback[4] = {127, 0, 0, 1};

// A listening socket on a free loopback port.
int listener(uint16_t& port) {
  // Uses EXPECT rather than ASSERT because ASSERT macros only work in functions returning void; a
  // failed step is recorded and the handle is still returned.
  int s = sockStream();
  EXPECT_GE(s, 0);
  // Binding to port 0 lets the system pick a free port, and sockLocalAddress reads that choice
  // back into the caller's `port`.
  EXPECT_EQ(sockBind(s, kLoopback, 0), 0);
  EXPECT_EQ(sockListen(s, 4), 0);
  uint8_t addr[4];
  EXPECT_EQ(sockLocalAddress(s, addr, port), 0);
  return s;
}

TEST(SocketsTest, ConnectRefused) {
  uint16_t port = 0;
  // Closing the listener at once leaves a port number that has just been valid but now has no
  // listener, so the connect below is refused.
  int l = listener(port);
  sockClose(l);
  int s = sockStream();
  // Clearing the last error first means the 10061 checked next can only come from this connect.
  sockSetErrno(0);
  EXPECT_LT(sockConnect(s, kLoopback, port), 0);
  EXPECT_EQ(sockErrno(), 10061);
  sockClose(s);
}

TEST(SocketsTest, AcceptReceiveAndEndOfStream) {
  uint16_t port = 0;
  int l = listener(port);
  // With the listener non-blocking, an accept with nothing pending fails at once with 10035
  // instead of waiting.
  ASSERT_EQ(sockSetNonBlocking(l), 0);
  uint8_t addr[4];
  uint16_t peerPort = 0;
  sockSetErrno(0);
  EXPECT_LT(sockAccept(l, addr, peerPort), 0);
  EXPECT_EQ(sockErrno(), 10035);

  int c = sockStream();
  ASSERT_EQ(sockConnect(c, kLoopback, port), 0);
  // The -1 entry sits beside the listener, and the wait must still report the pending connection
  // on it.
  int fds[2] = {-1, l};
  ASSERT_TRUE(platformWaitReadable(fds, 2, 2000));
  int a = sockAccept(l, addr, peerPort);
  ASSERT_GE(a, 0);
  EXPECT_EQ(std::memcmp(addr, kLoopback, 4), 0);
  uint8_t local[4];
  uint16_t localPort = 0;
  ASSERT_EQ(sockLocalAddress(c, local, localPort), 0);
  // The peer port seen by accept must be the client's own local port, so both ends describe the
  // same connection.
  EXPECT_EQ(peerPort, localPort);
  ASSERT_EQ(sockPeerAddress(c, addr, peerPort), 0);
  EXPECT_EQ(peerPort, port);

  ASSERT_EQ(sockSetNonBlocking(c), 0);
  char buf[16];
  // Nothing has been sent yet, so the receive fails with 10035 and a 10 ms wait finds nothing
  // readable.
  EXPECT_LT(sockRecv(c, buf, sizeof buf), 0);
  EXPECT_EQ(sockErrno(), 10035);
  EXPECT_FALSE(platformWaitReadable(&c, 1, 10));

  // A success leaves the last error alone.
  EXPECT_EQ(sockSend(a, "PING", 4), 4);
  EXPECT_EQ(sockErrno(), 10035);
  ASSERT_TRUE(platformWaitReadable(&c, 1, 2000));
  EXPECT_EQ(sockRecv(c, buf, sizeof buf), 4);
  EXPECT_EQ(std::memcmp(buf, "PING", 4), 0);

  // The peer's close ends the stream, and the loss shows in the last error.
  sockClose(a);
  ASSERT_TRUE(platformWaitReadable(&c, 1, 2000));
  EXPECT_EQ(sockRecv(c, buf, sizeof buf), 0);
  EXPECT_EQ(sockErrno(), 10057);
  sockClose(c);
  sockClose(l);
}

TEST(SocketsTest, ErrorsOnBadHandlesAndNames) {
  sockSetErrno(0);
  // -1 is no handle at all and gives 10009; a pipe below is a real descriptor but not a socket and
  // gives 10038.
  EXPECT_LT(sockSend(-1, "x", 1), 0);
  EXPECT_EQ(sockErrno(), 10009);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_LT(sockConnect(fds[0], kLoopback, 1), 0);
  EXPECT_EQ(sockErrno(), 10038);
  close(fds[0]);
  close(fds[1]);

  uint8_t addr[4] = {};
  sockSetErrno(0);
  // The test expects an empty name to fail with 10038, the same code as the pipe above.
  EXPECT_FALSE(sockResolve("", addr));
  EXPECT_EQ(sockErrno(), 10038);
  EXPECT_TRUE(sockResolve("127.0.0.1", addr));
  EXPECT_EQ(std::memcmp(addr, kLoopback, 4), 0);
}

TEST(SocketsTest, LastErrorIsPerThread) {
  // The 10054 set here must survive the other thread's failed send, because each thread keeps its
  // own last error.
  sockSetErrno(10054);
  int seen = -1;
  std::thread other([&] {
    sockSetErrno(0);
    sockSend(-1, "x", 1);
    seen = sockErrno();
  });
  other.join();
  EXPECT_EQ(seen, 10009);
  EXPECT_EQ(sockErrno(), 10054);
}

TEST(SocketsTest, HostName) {
  char name[65];
  ASSERT_EQ(sockHostName(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  char tiny[2];
  // The return value is not checked; only the termination of the truncated name is.
  sockHostName(tiny, sizeof tiny);
  EXPECT_LT(std::strlen(tiny), sizeof tiny);  // always terminated
}

}  // namespace
