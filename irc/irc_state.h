// The IRC client's shared session flags, sockets and the carry-over buffer.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int kIrcLineMax = 512;      // an IRC line including CR LF
inline constexpr int kServerBufferSize = 1024;
inline constexpr int kWatchdogLimitSeconds = 120;
inline constexpr int kCarrierAllowanceMs = 1000;
inline constexpr int kOutLineMax = 255;        // an outgoing line including CR LF
inline constexpr int kCtcpReplyBudget = 8;     // CTCP reply lines allowed ...
inline constexpr int kCtcpBudgetSeconds = 10;  // ... in any window of this length

struct IrcState {
  bool serverReplied = false;
  int32_t lastSocketError = 0;
  bool identAnswered = false;
  int32_t identListener = -1;
  int32_t serverSocket = -1;
  FixedString<10> previousNickname;
  bool lineHandled = false;
  bool quitRequested = false;
  ShortString typedLineCopy;
  bool nicknameRejected = false;
  bool serverAtEnd = false;  // the server closed the connection: nothing more will come
  char carryOver[kServerBufferSize] = {};  // zero-terminated fragment of the last receive
  // Times (ClockSeconds) of the latest CTCP reply lines, a ring, for the flood budget.
  int32_t ctcpReplyTimes[kCtcpReplyBudget] = {};
  uint8_t ctcpReplyNext = 0;    // ring slot the next reply time goes to
  uint8_t ctcpReplyFilled = 0;  // slots that hold a time
};
extern IrcState irc;

// Message prefixes.
inline constexpr const char* kDoorPrefix = "=> ";
inline constexpr const char* kServerPrefix = "*** ";
