// The server connection and the watchdog around blocking network calls.
#include "irc/connection.h"

#include <cstring>
#include <string>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/output.h"
#include "irc/identd.h"
#include "irc/irc_state.h"
#include "irc/outgoing.h"
#include "irc/send_queue.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "platform/watchdog.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "session/main_loop.h"
#include "util/server_address.h"
#include "util/text_helpers.h"

// Reset at the start of every ConnectToServer; the peer's address and both ports are filled in
// only after a connect succeeds, and tlsResult carries a handshake failure back to
// ConnectAndRegister.
ConnectionState connection;
// Used by the next ConnectToServer and then cleared, so any later connect looks the name up again.
PinnedAddress pinnedAddress;

namespace {

struct SocketErrorEntry {
  uint16_t code;
  const char* text;
};

// SocketErrorText searches this table in order; a code that is not listed gets a generic text
// instead.
const SocketErrorEntry kSocketErrors[] = {
    {0, "No Error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No Route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc Quota Exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network SubSystem is unavailable"},
    {10092, "SOCK32DLL/TCPIP Version out of range"},
    {10093, "Successful SA_STARTUP not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested"},
};

// The watchdog's carrier test: 0 while the caller's line has carrier.
int WatchdogCarrierCheck() { return comWaitCarrier(kCarrierAllowanceMs, doorKit.ActivePort); }

// Closes a socket whose connect went wrong; the handle is forgotten so that no
// later send reaches a descriptor the system has handed out again.
int32_t AbandonSocket(int32_t s) {
  // TLS is ended before the socket it runs over is closed, and the watchdog that ConnectToServer
  // armed is stopped. The -1 lets each failure site return this call directly.
  tlsEnd();
  sockClose(s);
  irc.serverSocket = -1;
  StopWatchdog();
  return -1;
}

}  // namespace

const char* SocketErrorText(int32_t code) {
  // Only the low 16 bits are compared, so 10061 and 65536 + 10061 both give "Connection refused".
  uint16_t key = static_cast<uint16_t>(code & 0xFFFF);
  for (const SocketErrorEntry& e : kSocketErrors) {
    if (e.code == key) return e.text;
  }
  return "Unknown socket error";
}

void ShowServerNotice(const ShortString& text) {
  // The closing colour returns the caller's terminal to normal, so later output does not inherit
  // the notice colour.
  ShortString s = Colour(kColourServerMessage);
  s += kServerPrefix;
  s += text;
  s += Colour(kColourNormal);
  doorWriteLn(s);
}

void StartWatchdog() {
  // The line's hang-up wakes the watchdog; a local session has no line to lose.
  if (doorKit.LocalMode)
    platformWatchdogArm(kWatchdogLimitSeconds, nullptr);
  else
    platformWatchdogArm(kWatchdogLimitSeconds, WatchdogCarrierCheck, doorKit.ActivePort);
}

void StopWatchdog() { platformWatchdogDisarm(); }

bool IsDottedAddress(const ShortString& text) {
  if (text.empty()) return false;
  int innerDots = 0;
  for (int i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (i != 0 && i != text.size() - 1) ++innerDots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return innerDots == 3;
}

// Each field starts as 255 and keeps that value if the text has fewer fields. Oversized numbers
// keep their low byte, so "300" becomes 44. After three dots, all of the remaining text goes into
// the last byte.
void ParseDottedAddress(const ShortString& text, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 255;
  std::string_view rest = text.view();
  int fields = 0;
  size_t dot;
  while ((dot = rest.find('.')) != std::string_view::npos && fields < 3) {
    out[fields++] = static_cast<uint8_t>(TextToInt(rest.substr(0, dot)) & 0xFF);
    rest.remove_prefix(dot + 1);
  }
  out[3] = static_cast<uint8_t>(TextToInt(rest) & 0xFF);
}

ShortString FormatDottedAddress(const uint8_t addr[4]) {
  ShortString s;
  for (int i = 0; i < 4; ++i) {
    if (i) s += '.';
    s += IntToText(addr[i]);
  }
  return s;
}

// The address comes from the pinned address first, then from dotted text, and only otherwise from
// a name lookup. On failure this returns -1, with either sockErrno or connection.tlsResult saying
// why. On success it returns the socket, already non-blocking.
int32_t ConnectToServer(const ShortString& server, uint16_t port, bool tls) {
  // Clears a tlsResult left over from an earlier attempt, so a later plain failure is not reported
  // as a TLS failure.
  connection = ConnectionState{};
  uint8_t addr[4];
  if (pinnedAddress.set) {
    std::memcpy(addr, pinnedAddress.address, 4);
    pinnedAddress = PinnedAddress{};
  } else if (IsDottedAddress(server)) {
    ParseDottedAddress(server, addr);
  } else {
    char zname[kShortStringMax + 1] = {};  // the lookup wants a zero-terminated name
    std::memcpy(zname, server.text, static_cast<size_t>(server.size()));
    if (!sockResolve(zname, addr)) {
      // Sets a distinct code so ConnectAndRegister reports a lookup failure rather than a socket
      // error.
      sockSetErrno(kErrorUnresolved);
      return -1;
    }
  }

  ShortString notice = "Connecting to server ";
  notice += Colour(kColourHighlight);
  notice += server;
  notice += Colour(kColourServerMessage);
  notice += " (";
  notice += FormatDottedAddress(addr);
  notice += ")";
  ShowServerNotice(notice);

  // The watchdog is armed before the blocking socket, connect and handshake calls, so a stalled
  // network cannot hang the door. It is stopped on every path out of this function.
  StartWatchdog();
  int32_t s = sockStream();
  // Stored before the check; every failure path below sets it back to -1.
  irc.serverSocket = s;
  if (s < 0) {
    irc.serverSocket = -1;
    StopWatchdog();
    return -1;
  }
  if (sockConnect(s, addr, port) < 0) return AbandonSocket(s);
  uint8_t local[4];
  uint16_t localPort = 0;
  // Both ends are read while the connect is fresh. Only the peer address and the two ports are
  // kept, for the identd responder.
  if (sockLocalAddress(s, local, localPort) < 0) return AbandonSocket(s);
  uint8_t peer[4];
  uint16_t peerPort = 0;
  if (sockPeerAddress(s, peer, peerPort) < 0) return AbandonSocket(s);
  if (sockSetNonBlocking(s) != 0) return AbandonSocket(s);
  if (tls) {
    char zname[kShortStringMax + 1] = {};
    std::memcpy(zname, server.text, static_cast<size_t>(server.size()));
    TlsOptions options;
    options.verify = config.tlsVerify;
    // The string holds the path's characters for as long as options.caFile points at them, which
    // covers the whole tlsStart call.
    std::string caFile = config.tlsCaFile.str();
    options.caFile = caFile.c_str();
    options.limitMs = kTlsHandshakeLimitMs;
    TlsResult result = tlsStart(s, zname, options);
    if (result != kTlsOk) {
      AbandonSocket(s);
      // Set after AbandonSocket, which does not touch connection, so the caller can show the TLS
      // reason.
      connection.tlsResult = result;
      return -1;
    }
    connection.tls = true;
  }
  // The watchdog is stopped only after the optional TLS handshake, so that step is covered too.
  StopWatchdog();

  ResetSendQueue();
  std::memcpy(connection.serverAddress, peer, 4);
  connection.serverPort = peerPort;
  connection.localPort = localPort;
  return s;
}

// tlsActive decides which path each call takes; for plain connections the socket layer's results
// and errors pass through unchanged.
int ServerRecv(void* buf, int size) {
  return tlsActive() ? tlsRecv(buf, size) : sockRecv(irc.serverSocket, buf, size);
}

int ServerSend(const void* buf, int size) {
  return tlsActive() ? tlsSend(buf, size) : sockSend(irc.serverSocket, buf, size);
}

bool ServerInputBuffered() { return tlsBuffered(); }

void AwaitServerClose() {
  // Without a socket, or once the server has already ended the stream, there is nothing to wait
  // for.
  if (irc.serverSocket < 0 || irc.serverAtEnd) return;
  StartWatchdog();
  int64_t deadline = platformMonotonicMs() + kQuitWaitMs;
  char buf[kServerBufferSize];
  char last[2] = {'\n', 0};  // the byte before the current one: a line begins after LF
  int matched = -1;           // bytes of "ERROR " matched at the start of the current line
  static constexpr std::string_view kErrorWord = "ERROR ";
  for (;;) {
    // Called on every pass, so a QUIT still waiting in the queue gets sent while the loop waits
    // for the server's reply.
    PumpSendQueue();
    int64_t left = deadline - platformMonotonicMs();
    if (left <= 0) break;
    if (!ServerInputBuffered()) {
      int fds[1] = {irc.serverSocket};
      // Each wait lasts at most kQuitPollMs so the queue is pumped often; with 40 ms left, the
      // wait is 40 ms. A timeout loops back to check the deadline.
      if (!platformWaitReadable(fds, 1, static_cast<int>(left < kQuitPollMs ? left : kQuitPollMs))) continue;
    }
    int n = ServerRecv(buf, sizeof buf);
    if (n == 0) break;                                   // the server closed: the QUIT arrived
    // 10035 means no data yet on the non-blocking socket, so the loop carries on.
    if (n < 0 && sockErrno() != 10035) break;            // the connection broke
    for (int i = 0; i < n; ++i) {
      // Matching state survives across reads, so "ERR" at the end of one read followed by "OR " in
      // the next still reaches 6 and returns. After a mismatch, bytes are ignored until the next
      // LF.
      if (last[0] == '\n') matched = 0;
      last[0] = buf[i];
      if (matched < 0) continue;
      if (buf[i] != kErrorWord[static_cast<size_t>(matched)]) {
        matched = -1;
        continue;
      }
      if (++matched == static_cast<int>(kErrorWord.size())) {
        StopWatchdog();
        return;  // the server's ERROR: it has acted on the QUIT
      }
    }
  }
  StopWatchdog();
}

void CloseServerConnection() {
  // The queue is reset and TLS ended before the socket itself is closed; the calls are safe when
  // no socket is open.
  ResetSendQueue();
  tlsEnd();
  if (irc.serverSocket >= 0) sockClose(irc.serverSocket);
  irc.serverSocket = -1;  // the number may be handed out again by the system
  connection.tls = false;
}

ShortString TlsFailureText(TlsResult result, const ShortString& server) {
  ShortString s("TLS: ");
  switch (result) {
    case kTlsExpired: s += "the server's certificate has expired or is not valid yet."; break;
    case kTlsNameMismatch:
      s += "the server's certificate is not for ";
      s += server;
      s += ".";
      break;
    case kTlsUntrusted:
      s += "the server's certificate is not signed by a trusted CA (see TLSCAFILE and TLSVERIFY in PALAVER.CFG).";
      break;
    case kTlsNotTls: s += "the server does not speak TLS on this port (a plain port is written without +)."; break;
    case kTlsClosed: s += "the server closed the connection during the TLS handshake."; break;
    case kTlsTimeout: s += "no TLS handshake reply from the server (a plain port is written without +)."; break;
    case kTlsCaFile:
      s += "cannot read the CA file ";
      s += config.tlsCaFile;
      s += " (TLSCAFILE in PALAVER.CFG).";
      break;
    case kTlsModuleMissing:
      s += "the TLS module palaver-tls.so is missing or cannot be loaded: ";
      s += std::string_view(tlsLastErrorText());
      s += ".";
      break;
    // kTlsOk has no failure of its own to describe, so it shares the generic text with
    // kTlsOtherFailure.
    case kTlsOk:
    case kTlsOtherFailure:
      s += "handshake failed: ";
      s += std::string_view(tlsLastErrorText());
      s += ".";
      break;
  }
  return s;
}

// Per-connection flags are reset first. The ident listener opens before the connect so the
// server's ident query can be answered. Failures are classified in this order: a TLS result, then
// a failed lookup, then a plain socket error. When exitOnFailure is set, a lookup failure ends the
// process with kExitResolve and the others with kExitConnect.
void ConnectAndRegister(bool exitOnFailure, bool registerAfter) {
  IrcSession& id = session.irc;
  irc.serverReplied = false;
  irc.identAnswered = false;
  irc.serverAtEnd = false;
  irc.carryOver[0] = '\0';

  OpenIdentForConnect();
  if (ConnectToServer(id.server.str(), id.port, session.serverTls) < 0) {
    CloseIdentListener();
    doorWriteLn("");
    int32_t code = sockErrno();
    if (connection.tlsResult != kTlsOk) {
      ShortString s = Colour(kColourErrorMessage);
      s += "Unable to connect to the IRC server.\r\n";
      s += TlsFailureText(connection.tlsResult, id.server.str());
      s += Colour(kColourNormal);
      ShowServerNotice(s);
      if (exitOnFailure) {
        CloseIdentListener();
        platformExit(kExitConnect);
      }
      return;
    }
    if (code == kErrorUnresolved) {
      ShortString s = Colour(kColourErrorMessage);
      s += "Unable to resolve server name: `";
      s += id.server.view();
      s += "'.";
      s += Colour(kColourNormal);
      ShowServerNotice(s);
      if (exitOnFailure) {
        CloseIdentListener();
        platformExit(kExitResolve);
      }
      return;
    }
    // Kept only for plain socket failures, not for TLS or lookup failures.
    irc.lastSocketError = code;
    ShortString s = Colour(kColourErrorMessage);
    s += "Unable to connect to the IRC server.\r\n";
    s += Colour(kColourNormal);
    s += "ERROR ";
    s += IntToText(code);
    s += ": ";
    s += SocketErrorText(code);
    s += ".";
    ShowServerNotice(s);
    if (exitOnFailure) {
      CloseIdentListener();
      platformExit(kExitConnect);
    }
    return;
  }

  ShortString connected = "Connected to ";
  connected += id.server.view();
  connected += " [";
  connected += PortText(id.port, session.serverTls);
  connected += "]";
  if (connection.tls) {
    connected += ", encrypted (";
    connected += std::string_view(tlsVersion());
    connected += ")";
  }
  ShowServerNotice(connected);

  // The ident wait blocks, so it runs under the watchdog as well.
  StartWatchdog();
  AwaitIdentRequest();
  // The wait gives up on a dropped carrier after the same allowance as the
  // watchdog's own test, and would win that race: give the watchdog the
  // allowance once more before it is stopped, so a caller who hung up ends
  // the door with its code and is never registered. Returns at once with carrier.
  WatchdogCarrierCheck();
  StopWatchdog();
  CloseIdentListener();  // free the port for the next door's connect
  if (irc.identAnswered) ShowServerNotice("Remote requested identd service support (RFC 1413)");

  // With registerAfter false, the connection stays open but unregistered. Otherwise NICK is sent,
  // then USER, and JOIN only when a channel is set.
  if (registerAfter) {
    SendNick(id.nickname.str());
    SendUser();
    if (!id.channel.empty()) SendJoin(id.channel.str());
  }
}
