// The identd responder: a listener on port 113 open only from just before a
// connect until the server's query is answered or the wait after it ends, so
// that doors on one machine take turns at the port.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr uint16_t kIdentPort = 113;
inline constexpr int kIdentWaitLimitSeconds = 120;
inline constexpr int kIdentQuietMs = 5000;    // servers ask within milliseconds of the connect
inline constexpr int kIdentReadSize = 1000;
inline constexpr int kIdentPortWaitMs = 5000;  // how long a door waits for another to free the port
inline constexpr int kIdentPortRetryMs = 20;

struct IdentState {
  uint16_t port = kIdentPort;  // port to bind; tests use 0 for a free one
  uint16_t boundPort = 0;      // the port the listener got
  int32_t quietMs = kIdentQuietMs;  // the wait ends after this long without a request
  int32_t portWaitMs = kIdentPortWaitMs;
};
extern IdentState ident;

int OpenIdentListener();
// Opens the listener for one connect, waiting while another door holds the
// port; when that wait runs out, says so on the sysop's screen. False without
// a listener.
bool OpenIdentForConnect();
// True when the wait ended because its 120-second limit had passed.
bool AwaitIdentRequest();
void CloseIdentListener();
// The reply to one request line (its line end removed) that came from
// `peer`; sets `answered` when it names the current server connection.
ShortString IdentReply(const ShortString& request, const uint8_t peer[4], bool& answered);
