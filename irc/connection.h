// The server connection: name lookup or dotted address, connect under the
// watchdog, non-blocking mode, the ident wait, registration; socket error
// texts and the "*** " notice.
#pragma once

#include <cstdint>

#include "platform/tls.h"
#include "util/short_string.h"

inline constexpr int32_t kErrorUnresolved = 10038;  // the code a failed name lookup counts as
inline constexpr int kTlsHandshakeLimitMs = 15000;  // a silent server on a TLS port is given up on

// The current server connection's two ends, kept so that the identd responder
// answers only for this connection. All zero while there is none.
struct ConnectionState {
  uint8_t serverAddress[4] = {};  // the IRC server's address (getpeername)
  uint16_t serverPort = 0;        // the IRC server's port
  uint16_t localPort = 0;         // this end's port (getsockname)
  bool tls = false;               // the connection runs under TLS
  TlsResult tlsResult = kTlsOk;   // why the latest TLS handshake failed
};
// An address already resolved and checked for the next connect, so that the
// name is not looked up a second time (and cannot turn into another address).
struct PinnedAddress {
  bool set = false;
  uint8_t address[4] = {};
};
extern PinnedAddress pinnedAddress;
extern ConnectionState connection;

const char* SocketErrorText(int32_t code);
void ShowServerNotice(const ShortString& text);
void StartWatchdog();
void StopWatchdog();
bool IsDottedAddress(const ShortString& text);
void ParseDottedAddress(const ShortString& text, uint8_t out[4]);
ShortString FormatDottedAddress(const uint8_t addr[4]);
int32_t ConnectToServer(const ShortString& server, uint16_t port, bool tls = false);
// The server connection's reads and writes, through TLS when it is on; in the
// manner of sockRecv/sockSend.
int ServerRecv(void* buf, int size);
int ServerSend(const void* buf, int size);
// True when received bytes wait inside the TLS layer: the socket will not
// turn readable for them, so the idle wait must not sleep.
bool ServerInputBuffered();
void CloseServerConnection();
// After a QUIT: sends what is still queued and waits until the server closes
// the connection or sends ERROR, at most kQuitWaitMs, under the watchdog.
inline constexpr int kQuitWaitMs = 5000;
inline constexpr int kQuitPollMs = 100;
void AwaitServerClose();
// One line saying why a TLS handshake failed, for the caller and the sysop.
ShortString TlsFailureText(TlsResult result, const ShortString& server);
void ConnectAndRegister(bool exitOnFailure, bool registerAfter);
