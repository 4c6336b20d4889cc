// The identd responder: the listener and the short wait after each connect.
#include "irc/identd.h"

#include <cstring>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "irc/connection.h"
#include "irc/irc_state.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "session/irc_session.h"
#include "util/clock.h"

IdentState ident;

namespace {

constexpr int kIdentPollMs = 100;  // how long one look at the listener waits
constexpr int kIdentBacklog = 1;
constexpr int kAddressInUse = 10048;
constexpr const char* kPortBusyNotice = "*** Ident port 113 still in use: connecting without ident\r\n";

// Skips blanks and tabs from position i.
size_t SkipBlanks(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
}

// Reads a port number 1-65535 at position i.
bool ReadPort(std::string_view t, size_t& i, uint16_t& port) {
  size_t start = i;
  uint32_t value = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 6) value = value * 10 + static_cast<uint32_t>(t[i++] - '0');
  if (i == start || value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// "<port on this host> , <port on the asking host>", blanks anywhere around the comma.
bool ParsePortPair(std::string_view t, uint16_t& ours, uint16_t& theirs) {
  size_t i = SkipBlanks(t, 0);
  if (!ReadPort(t, i, ours)) return false;
  i = SkipBlanks(t, i);
  if (i >= t.size() || t[i] != ',') return false;
  i = SkipBlanks(t, i + 1);
  if (!ReadPort(t, i, theirs)) return false;
  return SkipBlanks(t, i) == t.size();
}

// The request text echoed in front of `suffix`, cut so that the reply keeps its CR LF.
ShortString ReplyOf(std::string_view request, std::string_view suffix) {
  size_t room = kShortStringMax - 2 - suffix.size();
  ShortString r(LeftText(request, room));
  r += suffix;
  r += "\r\n";
  return r;
}

// Reads one request from an accepted connection (up to its first LF, 1000
// bytes, or the end of the stream), answers it and closes the connection.
void AnswerConnection(int conn, const uint8_t peer[4]) {
  sockSetNonBlocking(conn);
  char buf[kIdentReadSize];
  int got = 0;
  int64_t start = platformMonotonicMs();
  while (got < kIdentReadSize && !std::memchr(buf, '\n', static_cast<size_t>(got))) {
    int64_t left = ident.quietMs - (platformMonotonicMs() - start);
    if (left <= 0) break;
    if (!platformWaitReadable(&conn, 1, left < kIdentPollMs ? static_cast<int>(left) : kIdentPollMs)) continue;
    int n = sockRecv(conn, buf + got, kIdentReadSize - got);
    if (n <= 0) break;
    got += n;
  }
  if (got > 0) {
    std::string_view text(buf, static_cast<size_t>(got));
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos) text = text.substr(0, lf);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    bool answered = false;
    ShortString reply = IdentReply(ShortString(text), peer, answered);
    sockSend(conn, reply.text, reply.len);
    if (answered) irc.identAnswered = true;
  }
  sockClose(conn);
}

}  // namespace

ShortString IdentReply(const ShortString& request, const uint8_t peer[4], bool& answered) {
  answered = false;
  uint16_t ours = 0, theirs = 0;
  if (!ParsePortPair(request.view(), ours, theirs)) return ReplyOf(request.view(), " : ERROR : INVALID-PORT");
  bool pairMatches = connection.localPort != 0 && ours == connection.localPort && theirs == connection.serverPort;
  if (!pairMatches || std::memcmp(peer, connection.serverAddress, 4) != 0) {
    return ReplyOf(request.view(), " : ERROR : NO-USER");
  }
  answered = true;
  ShortString suffix = " : USERID : UNIX : ";
  suffix += session.irc.username.view();
  return ReplyOf(request.view(), suffix.view());
}

int OpenIdentListener() {
  int32_t s = sockStream();
  if (s < 0) return -1;
  sockReuseAddress(s);
  const uint8_t any[4] = {0, 0, 0, 0};
  if (sockBind(s, any, ident.port) < 0) {
    sockClose(s);
    return -2;
  }
  uint8_t addr[4];
  uint16_t port = 0;
  if (sockLocalAddress(s, addr, port) < 0) {
    sockClose(s);
    return -3;
  }
  if (sockListen(s, kIdentBacklog) < 0) {
    sockClose(s);
    return -4;
  }
  ident.boundPort = port;
  irc.identListener = s;
  return 0;
}

bool OpenIdentForConnect() {
  if (irc.identListener >= 0) return true;
  int savedError = sockErrno();
  int64_t start = platformMonotonicMs();
  bool opened = false;
  for (;;) {
    opened = OpenIdentListener() == 0;
    // Only a port in use is worth the wait; no permission for it stays so.
    if (opened || sockErrno() != kAddressInUse) break;
    if (platformMonotonicMs() - start >= ident.portWaitMs) {
      doorLocalWritePChar(kPortBusyNotice);
      break;
    }
    if (comWaitCarrier(0, doorKit.ActivePort) != 0) break;
    platformSleepMs(kIdentPortRetryMs);
  }
  sockSetErrno(savedError);
  return opened;
}

bool AwaitIdentRequest() {
  // No listener, no request can come: nothing to wait for.
  if (irc.identListener < 0) return false;
  // The main loop reads the last socket error to judge the server connection;
  // a failure on an ident connection must not be taken for one of the server's.
  int savedError = sockErrno();
  StartCountdown(kIdentWaitLimitSeconds);
  int64_t quietStart = platformMonotonicMs();
  while (!irc.identAnswered && !CountdownExpired()) {
    if (comWaitCarrier(kCarrierAllowanceMs, doorKit.ActivePort) != 0) break;
    int64_t left = ident.quietMs - (platformMonotonicMs() - quietStart);
    if (left <= 0) break;
    int listener = irc.identListener;
    if (!platformWaitReadable(&listener, 1, left < kIdentPollMs ? static_cast<int>(left) : kIdentPollMs)) continue;
    uint8_t peer[4];
    uint16_t peerPort = 0;
    int conn = sockAccept(listener, peer, peerPort);
    if (conn < 0) continue;
    AnswerConnection(conn, peer);
    quietStart = platformMonotonicMs();
  }
  sockSetErrno(savedError);
  return CountdownExpired();
}

void CloseIdentListener() {
  if (irc.identListener != -1) sockClose(irc.identListener);
  irc.identListener = -1;
}
