// Tab completion of nicknames in the caller's typed line: the word before the
// cursor becomes a nickname on the current channel (": " follows one at the
// start of the line); Tab again, with nothing else typed, takes the next match.
#pragma once

#include <cstdint>

#include "util/short_string.h"

struct NickCompletionState {
  ShortString lineAfter;    // the line as the last completion left it
  int32_t cursorAfter = -1; // and its cursor; another key in between starts afresh
  int32_t wordStart = 0;    // where the completed word starts
  ShortString typed;        // what the caller had typed of the word
  ShortString chosen;       // the nickname last put in
};
extern NickCompletionState nickCompletion;

void NickCompletionReset();
void CompleteNickname();
