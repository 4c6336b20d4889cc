// The kit's start-up defaults, its exit procedure and the diagnostic listing.
#pragma once

void doorInit();
void doorExitProc();
void doorDumpVars();
