// The session's IRC identity and target (236 bytes, a file format stored in
// the NODEINFO files), and the session-wide values settled at start-up.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int kIrcSessionSize = 236;
inline constexpr uint16_t kDefaultIrcPort = 6667;

struct IrcSession {
  FixedString<10> nickname;
  FixedString<20> username;
  FixedString<40> realname;
  FixedString<64> hostname;
  FixedString<64> server;
  uint16_t port = 0;
  FixedString<30> channel;
};

void EncodeIrcSession(const IrcSession& s, uint8_t out[kIrcSessionSize]);
void DecodeIrcSession(const uint8_t in[kIrcSessionSize], IrcSession& s);

struct SessionState {
  IrcSession irc;
  ShortString homeDirectory;  // always ends in "/"
  ShortString commandLine;
  ShortString dropFilePath;
  char tcpHostName[65] = {};
  ShortString charsetSwitch;  // -c's value, empty when not given
};
extern SessionState session;
