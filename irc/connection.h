// The server connection: name lookup or dotted address, connect under the
// watchdog, non-blocking mode, the ident wait, registration; socket error
// texts and the "*** " notice.
#pragma once

#include <cstdint>

#include "util/short_string.h"

const char* SocketErrorText(int32_t code);
void ShowServerNotice(const ShortString& text);
void StartWatchdog();
void StopWatchdog();
bool IsDottedAddress(const ShortString& text);
void ParseDottedAddress(const ShortString& text, uint8_t out[4]);
ShortString FormatDottedAddress(const uint8_t addr[4]);
int32_t ConnectToServer(const ShortString& server, uint16_t port);
void ConnectAndRegister(bool exitOnFailure, bool registerAfter);
