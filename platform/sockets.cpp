// BSD sockets over IPv4 with the socket layer's per-thread last error.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/keyboard.h"

// BSD socket codes are this base plus a small number, so bsdCode turns EINTR (4) into 10004 and
// callers compare against values in the 10000 range.
inline constexpr int kSockBase = 10000;
inline constexpr int kSockNotSocket = 10038;  // also the code of an unresolvable name
inline constexpr int kSockNotConnected = 10057;
inline constexpr int kMaxWaitFds = 16;

static thread_local int lastError = 0;  // the last failing call's code, this thread

// Linux errno to the BSD number the socket error texts are keyed by.
static int bsdCode(int e) {
  // Named errno values map to their BSD slots, which often differ from the Linux numbers: EAGAIN
  // (11 on Linux) becomes 10035. ESHUTDOWN and EPIPE share 10058.
  switch (e) {
    case EINTR: return kSockBase + 4;
    case EBADF: return kSockBase + 9;
    case EACCES: return kSockBase + 13;
    case EFAULT: return kSockBase + 14;
    case EINVAL: return kSockBase + 22;
    case EMFILE: return kSockBase + 24;
    case EAGAIN: return kSockBase + 35;  // EWOULDBLOCK is the same value on Linux
    case EINPROGRESS: return kSockBase + 36;
    case EALREADY: return kSockBase + 37;
    case ENOTSOCK: return kSockBase + 38;
    case EDESTADDRREQ: return kSockBase + 39;
    case EMSGSIZE: return kSockBase + 40;
    case EPROTOTYPE: return kSockBase + 41;
    case ENOPROTOOPT: return kSockBase + 42;
    case EPROTONOSUPPORT: return kSockBase + 43;
    case ESOCKTNOSUPPORT: return kSockBase + 44;
    case EOPNOTSUPP: return kSockBase + 45;
    case EPFNOSUPPORT: return kSockBase + 46;
    case EAFNOSUPPORT: return kSockBase + 47;
    case EADDRINUSE: return kSockBase + 48;
    case EADDRNOTAVAIL: return kSockBase + 49;
    case ENETDOWN: return kSockBase + 50;
    case ENETUNREACH: return kSockBase + 51;
    case ENETRESET: return kSockBase + 52;
    case ECONNABORTED: return kSockBase + 53;
    case ECONNRESET: return kSockBase + 54;
    case ENOBUFS: return kSockBase + 55;
    case EISCONN: return kSockBase + 56;
    case ENOTCONN: return kSockBase + 57;
    case ESHUTDOWN: return kSockBase + 58;
    case EPIPE: return kSockBase + 58;  // sending after the peer has gone
    case ETOOMANYREFS: return kSockBase + 59;
    case ETIMEDOUT: return kSockBase + 60;
    case ECONNREFUSED: return kSockBase + 61;
    case ELOOP: return kSockBase + 62;
    case ENAMETOOLONG: return kSockBase + 63;
    case EHOSTDOWN: return kSockBase + 64;
    case EHOSTUNREACH: return kSockBase + 65;
    case ENOTEMPTY: return kSockBase + 66;
    case EUSERS: return kSockBase + 68;
    case EDQUOT: return kSockBase + 69;
    case ESTALE: return kSockBase + 70;
    case EREMOTE: return kSockBase + 71;
    default: return kSockBase + e;  // unnamed: still a socket code, shown as unknown
  }
}

// Stores the code of the call that just failed; returns the call's failure value.
static int failed() {
  // Must run right after the failing call, before anything else can overwrite errno; sockHostName
  // and sockAccept set errno by hand first to report their own failures the same way.
  lastError = bsdCode(errno);
  return -1;
}

static sockaddr_in makeAddress(const uint8_t addr[4], uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr, addr, 4);
  return a;
}

// The reverse of makeAddress: the octets come back in network order and the port in host order.
static void splitAddress(const sockaddr_in& a, uint8_t addr[4], uint16_t& port) {
  std::memcpy(addr, &a.sin_addr, 4);
  port = ntohs(a.sin_port);
}

// Nothing needs setting up on Linux, so this always reports success.
int sockInit() { return 0; }
int sockErrno() { return lastError; }
void sockSetErrno(int code) { lastError = code; }

// Only the first IPv4 result is used. A null, empty or unresolvable name stores kSockNotSocket as
// the last error and leaves addr unchanged.
bool sockResolve(const char* name, uint8_t addr[4]) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (!name || !*name || getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
    lastError = kSockNotSocket;
    return false;
  }
  const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::memcpy(addr, &a->sin_addr, 4);
  freeaddrinfo(found);
  return true;
}

int sockHostName(char* buf, int size) {
  if (!buf || size <= 0) {
    errno = EINVAL;
    return failed();
  }
  if (gethostname(buf, static_cast<size_t>(size)) != 0) {
    // The buffer holds an empty string on failure, not whatever gethostname left in it.
    buf[0] = '\0';
    return failed();
  }
  buf[size - 1] = '\0';  // a cut name comes back without its terminator
  return 0;
}

int sockStream() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? failed() : s;
}

int sockConnect(int s, const uint8_t addr[4], uint16_t port) {
  sockaddr_in a = makeAddress(addr, port);
  return connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : failed();
}

int sockLocalAddress(int s, uint8_t addr[4], uint16_t& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return failed();
  splitAddress(a, addr, port);
  return 0;
}

int sockPeerAddress(int s, uint8_t addr[4], uint16_t& port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return failed();
  splitAddress(a, addr, port);
  return 0;
}

int sockSetNonBlocking(int s) {
  int one = 1;
  return ioctl(s, FIONBIO, &one) == 0 ? 0 : failed();
}

int sockReuseAddress(int s) {
  int one = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 ? 0 : failed();
}

int sockBind(int s, const uint8_t addr[4], uint16_t port) {
  sockaddr_in a = makeAddress(addr, port);
  return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : failed();
}

int sockListen(int s, int backlog) { return listen(s, backlog) == 0 ? 0 : failed(); }

// The zero-timeout poll keeps accept from blocking even on a blocking listener; with no pending
// connection the call fails with EWOULDBLOCK (10035), as a non-blocking accept would.
int sockAccept(int s, uint8_t addr[4], uint16_t& port) {
  pollfd p{s, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) return failed();
  if (r == 0) {
    errno = EWOULDBLOCK;
    return failed();
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // SOCK_CLOEXEC keeps the accepted connection from being inherited by programs this process runs.
  int c = accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (c < 0) return failed();
  splitAddress(a, addr, port);
  return c;
}

// A negative size is read as zero. A zero-length request returns 0 without touching the last
// error, so only a real end of stream is reported as "not connected".
int sockRecv(int s, void* buf, int size) {
  ssize_t n = recv(s, buf, static_cast<size_t>(size < 0 ? 0 : size), 0);
  if (n < 0) return failed();
  // The peer closed: the original stack reports an error on a dead connection
  // sooner or later; say "not connected" now so the session's check sees the loss.
  if (n == 0 && size > 0) lastError = kSockNotConnected;
  return static_cast<int>(n);
}

int sockSend(int s, const void* buf, int size) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, stored as 10058, instead of
  // raising SIGPIPE.
  ssize_t n = send(s, buf, static_cast<size_t>(size < 0 ? 0 : size), MSG_NOSIGNAL);
  return n < 0 ? failed() : static_cast<int>(n);
}

int sockClose(int s) { return close(s) == 0 ? 0 : failed(); }

// Negative descriptors are skipped. If the keyboard's descriptor is in the list and keys are
// already queued, the call returns at once, because poll cannot see bytes the keyboard has already
// read. With no valid descriptors the poll simply waits out ms.
bool platformWaitReadable(const int* fds, int count, int ms) {
  conFlushIfOwner();
  pollfd p[kMaxWaitFds];
  int n = 0;
  for (int i = 0; i < count && n < kMaxWaitFds; ++i) {
    if (fds[i] < 0) continue;
    if (fds[i] == kbdFd() && kbdQueued()) return true;  // keys already taken in
    p[n++] = pollfd{fds[i], POLLIN, 0};
  }
  int r = poll(p, static_cast<nfds_t>(n), ms);
  // A timeout and a failed poll, an interruption by a signal included, both give false; the caller
  // then checks its flags and waits again.
  if (r <= 0) return false;
  // A hang-up or error counts as readable, so the caller's next read sees the end of the
  // connection instead of waiting on it.
  for (int i = 0; i < n; ++i)
    if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) return true;
  return false;
}
