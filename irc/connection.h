// The server connection: name lookup or dotted address, connect under the
// watchdog, non-blocking mode, the ident wait, registration; socket error
// texts and the "*** " notice.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int32_t kErrorUnresolved = 10038;  // the code a failed name lookup counts as

// The current server connection's two ends, kept so that the identd responder
// answers only for this connection. All zero while there is none.
struct ConnectionState {
  uint8_t serverAddress[4] = {};  // the IRC server's address (getpeername)
  uint16_t serverPort = 0;        // the IRC server's port
  uint16_t localPort = 0;         // this end's port (getsockname)
};
extern ConnectionState connection;

const char* SocketErrorText(int32_t code);
void ShowServerNotice(const ShortString& text);
void StartWatchdog();
void StopWatchdog();
bool IsDottedAddress(const ShortString& text);
void ParseDottedAddress(const ShortString& text, uint8_t out[4]);
ShortString FormatDottedAddress(const uint8_t addr[4]);
int32_t ConnectToServer(const ShortString& server, uint16_t port);
void ConnectAndRegister(bool exitOnFailure, bool registerAfter);
