// Drop files: DOOR.SYS and DORINFOn.DEF fill the caller record and decide
// local or remote mode; names of terminal types and flags.
#pragma once

#include <cstdint>

#include "util/short_string.h"

bool doorReadDropFile(const ShortString& path);
void doorSetPort(int32_t handle);
ShortString doorTermName(uint8_t type);
ShortString doorBoolName(uint8_t value);
