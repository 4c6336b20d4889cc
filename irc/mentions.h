// Mentions: the caller's nickname as a word in a channel message is shown in
// the highlight colour, and rings the caller's bell at most once in ten
// seconds (PALAVER.CFG's MENTIONBELL turns the bell off).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/config.h"

inline constexpr int32_t kMentionBellSeconds = 10;

struct MentionState {
  bool bellDue = false;           // a mention wants the bell with the next output
  bool rang = false;              // the bell has rung this session
  int32_t lastBellSeconds = 0;    // when (ClockSeconds) it last rang
};
extern MentionState mentions;

void MentionsReset();
// Appends `text` to `out` with each mention of the caller's nickname in the
// highlight colour, `base` after it; true when there was one.
bool AppendWithMentions(std::string_view text, ColourSlot base, std::string& out);
// True once per due bell (and at most once in kMentionBellSeconds): the caller
// of this writes the bell.
bool TakeMentionBell();
