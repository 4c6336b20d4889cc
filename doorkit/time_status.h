// Time accounting (session time left, idle time) and the status line on the
// bottom row of the local screen.
#pragma once

void doorStartTimer();
bool doorUpdateTime();      // time is left
bool doorInputTimedOut();   // idle longer than doorInputTimeout
void doorStatusLine(bool redraw, bool timeOnly);
