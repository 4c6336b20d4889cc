// The identd responder: a listener on port 113 opened at start-up, and the
// wait after each connect that answers the IRC server's query.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr uint16_t kIdentPort = 113;
inline constexpr int kIdentWaitLimitSeconds = 120;
inline constexpr int kIdentQuietMs = 5000;    // servers ask within milliseconds of the connect
inline constexpr int kIdentReadSize = 1000;

struct IdentState {
  uint16_t port = kIdentPort;  // port to bind; tests use 0 for a free one
  uint16_t boundPort = 0;      // the port the listener got
  int32_t quietMs = kIdentQuietMs;  // the wait ends after this long without a request
};
extern IdentState ident;

int OpenIdentListener();
// True when the wait ended because its 120-second limit had passed.
bool AwaitIdentRequest();
void CloseIdentListener();
// The reply to one request line (its line end removed) that came from
// `peer`; sets `answered` when it names the current server connection.
ShortString IdentReply(const ShortString& request, const uint8_t peer[4], bool& answered);
