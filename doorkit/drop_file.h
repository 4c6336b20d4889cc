// Drop files: DOOR.SYS and DORINFOn.DEF fill the caller record and decide
// local or remote mode; names of terminal types and flags.
#pragma once

#include <cstdint>

#include "util/short_string.h"

bool doorReadDropFile(const ShortString& path);
void doorSetPort(int32_t handle);
// Takes over the caller's line handed in by the BBS (raw byte passing on a
// terminal); start-up calls it after the drop file is read. Nothing in local
// mode or for a device the door opened itself (comOpen adopts that).
void doorAdoptPort();
ShortString doorTermName(uint8_t type);
ShortString doorBoolName(uint8_t value);
