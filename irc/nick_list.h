// The nicknames on the caller's current channel, kept from the server's
// lines: the names reply (353), JOIN, PART, KICK, QUIT and NICK. Tab
// completion reads it.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/short_string.h"

inline constexpr int kNickListMax = 1024;  // names kept per channel; more are not completed
inline constexpr int kNickTextMax = 50;    // characters kept of one nickname

struct NickListState {
  ShortString channel;  // the channel the names belong to; empty: none
  int32_t count = 0;
  FixedString<kNickTextMax> nicks[kNickListMax];
};
extern NickListState nickList;

void NickListReset();
// Follows one server line (what follows its leading ':', CR LF included).
void TrackNicknames(std::string_view line);
// IRC compares nicknames without case, and counts []\~ as the upper case of {}|^.
bool IrcEqual(std::string_view a, std::string_view b);
char IrcLower(char c);
