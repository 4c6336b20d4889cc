// Paging and the sectioned-file viewer: "[-more-]", the pause prompt, and
// browsing a file of [BEG]title ... [END] sections by title.
#pragma once

#include <cstdint>

#include "util/short_string.h"

bool More(uint8_t& counter);  // true: continue, false: stop
char Pause(bool showPrompt);  // the key read; 0 when the visit must end
// Returns true when the file could not be opened.
bool ViewSectionedFile(const ShortString& path, const ShortString& prompt);
// The visit-end test: carrier lost, no time left, or input timed out.
bool doorVisitMustEnd();
