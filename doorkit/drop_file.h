// Drop files: DOOR.SYS, DORINFOn.DEF and DOOR32.SYS fill the caller record
// and decide local or remote mode; names of terminal types and flags.
#pragma once

#include <cstdint>

#include "util/short_string.h"

enum DropFileKind { DropUnknown, DropDoorSys, DropDorInfo, DropDoor32 };
// The kind a drop file is, from its name (after the last separator, any case).
DropFileKind doorDropFileKind(const ShortString& path);
// Reads the file into the caller record; false when it cannot be opened. A
// name of no known kind opens but reads nothing.
bool doorReadDropFile(const ShortString& path);
void doorSetPort(int32_t handle);
// Takes over the caller's line handed in by the BBS (raw byte passing on a
// terminal); start-up calls it after the drop file is read. Nothing in local
// mode or for a device the door opened itself (comOpen adopts that).
void doorAdoptPort();
ShortString doorTermName(uint8_t type);
ShortString doorBoolName(uint8_t value);
