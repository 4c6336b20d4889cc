// A scripted IRC server on 127.0.0.1: accepts the door, says what the test
// wants, then misbehaves; and the ident query a server makes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/e2e/harness.h"

namespace e2e {

struct FakeServer {
  int listener = -1;
  int conn = -1;
  int port = 0;
  std::string pending;
  std::string received;  // everything the door sent
};

inline bool FakeListen(FakeServer& f) {
  f.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (f.listener < 0 || bind(f.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(f.listener, 4) != 0 || getsockname(f.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  f.port = ntohs(address.sin_port);
  return true;
}

inline bool FakeAccept(FakeServer& f, int seconds = kWaitSeconds) {
  pollfd p{f.listener, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) <= 0) return false;
  f.conn = accept4(f.listener, nullptr, nullptr, SOCK_CLOEXEC);
  return f.conn >= 0;
}

inline void FakeSend(FakeServer& f, const std::string& bytes) { send(f.conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Waits until what the door sent holds `needle`.
inline bool FakeWaitFor(FakeServer& f, const std::string& needle, int seconds = kWaitSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (f.received.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || f.conn < 0) return false;
    pollfd p{f.conn, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
    char buffer[2048];
    ssize_t got = recv(f.conn, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    f.received.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Asks the door's ident port about the connection, as a server would, so
// that the door's ident wait ends at once. True when the door answered.
inline bool FakeAskIdent(FakeServer& f) {
  sockaddr_in door{}, ours{};
  socklen_t length = sizeof door;
  if (getpeername(f.conn, reinterpret_cast<sockaddr*>(&door), &length) != 0) return false;
  length = sizeof ours;
  if (getsockname(f.conn, reinterpret_cast<sockaddr*>(&ours), &length) != 0) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in ident{};
  ident.sin_family = AF_INET;
  ident.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ident.sin_port = htons(113);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&ident), sizeof ident) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  std::string query = std::to_string(ntohs(door.sin_port)) + ", " + std::to_string(ntohs(ours.sin_port)) + "\r\n";
  send(fd, query.data(), query.size(), MSG_NOSIGNAL);
  std::string reply;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return reply.find(" : USERID : UNIX : IRCUSER") != std::string::npos;
}

// Ends the connection with a reset rather than an orderly close.
inline void FakeReset(FakeServer& f) {
  linger abort{1, 0};
  setsockopt(f.conn, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(f.conn);
  f.conn = -1;
}

inline void FakeClose(FakeServer& f) {
  if (f.conn >= 0) close(f.conn);
  if (f.listener >= 0) close(f.listener);
  f.conn = f.listener = -1;
}

}  // namespace e2e
